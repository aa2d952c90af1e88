/*
 * Keeps open files in a deque that every method touches only under the mutex. Callers share
 * ownership of the descriptor, so a file dropped by forget, replacement or eviction stays open
 * until its last user lets go.
 */
#include "storage/OpenFiles.hpp"

#include "platform/files/SystemCalls.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tandrel {

OpenFiles::Held OpenFiles::find(const std::string& key, const std::string& name) {
    Entry entry;
    {
        const std::lock_guard lock(mutex_);
        const auto found = std::find_if(entries_.begin(), entries_.end(),
                                        [&](const Entry& e) { return e.key == key; });
        if (found == entries_.end()) return {};
        // The copy shares both descriptors, keeping them open while the status call below runs
        // without the lock.
        entry = *found;
    }
    // Checked by name, without following a link, at every use: a file renamed over
    // this one, or removed, is not the one held.
    struct stat named {};
    if (SystemCalls::statusAt(entry.folder->get(), name.c_str(), named) && S_ISREG(named.st_mode) &&
        static_cast<std::uint64_t>(named.st_dev) == entry.device &&
        static_cast<std::uint64_t>(named.st_ino) == entry.inode)
        return {entry.file, static_cast<std::int64_t>(named.st_size)};
    const std::lock_guard lock(mutex_);
    // Matching the file as well as the key spares an entry that another thread kept under this key
    // while the lock was released.
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key && e.file == entry.file; });
    return {};
}

OpenFiles::Held OpenFiles::keep(const std::string& key, FileDescriptor folder, FileDescriptor file,
                                const struct stat& info) {
    auto held = std::make_shared<const FileDescriptor>(std::move(file));
    Entry entry{key, std::make_shared<const FileDescriptor>(std::move(folder)), held,
                static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
    entries_.push_back(std::move(entry));
    // With a capacity of 0 the new entry goes at once, yet the caller still receives the open
    // file.
    while (entries_.size() > capacity_)
        entries_.pop_front();
    return {held, static_cast<std::int64_t>(info.st_size)};
}

void OpenFiles::forget(const std::string& key) {
    const std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.key == key; });
}

}  // namespace tandrel
