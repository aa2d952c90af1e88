#pragma once
// Files lately read by range, held open with the folder that names them, so that
// many small reads of the same packs (a restore of many small files) do not walk
// root → folders → file for each one. A held file is used only while its name in
// that folder still leads to it (same device and inode), so a file replaced under
// the same name is opened afresh, never read stale. At most `capacity` are held;
// the oldest goes first. Thread-safe.

#include "platform/files/FileDescriptor.hpp"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {

class OpenFiles {
public:
    explicit OpenFiles(std::size_t capacity) : capacity_(capacity) {}

    struct Held {
        std::shared_ptr<const FileDescriptor> file;
        std::int64_t size = 0;
    };
    // The file held under `key` whose folder still names it `name`; nothing otherwise
    // (and a file no longer named so is let go).
    Held find(const std::string& key, const std::string& name);
    // Holds `file` (examined as `info`), named in `folder`, under `key`, replacing
    // what was held there.
    Held keep(const std::string& key, FileDescriptor folder, FileDescriptor file,
              const struct stat& info);
    // Lets go of what is held under `key`, so that a removed file's space is freed.
    void forget(const std::string& key);

private:
    struct Entry {
        std::string key;
        std::shared_ptr<const FileDescriptor> folder;
        std::shared_ptr<const FileDescriptor> file;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    const std::size_t capacity_;
    std::mutex mutex_;
    std::deque<Entry> entries_;  // oldest first
};

}  // namespace tandrel
