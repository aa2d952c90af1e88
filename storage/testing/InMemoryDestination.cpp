/*
 * Keeps whole files in a map keyed by the path's text, with one mutex around it. A writer gathers
 * its bytes privately and hands them over through put when it commits, so readers see the old file
 * or the new one, never part of a write. Folders are not stored: list works them out from the
 * paths of the files, and exists relies on that.
 */
#include "storage/testing/InMemoryDestination.hpp"

#include <set>

namespace tandrel {

namespace {

class MemoryWriter final : public DurableWriter {
public:
    MemoryWriter(InMemoryDestination& destination, RepoPath path)
        : destination_(destination), path_(std::move(path)) {}
    void write(std::span<const std::uint8_t> bytes) override {
        if (finished_) throw DestinationError::writeFailed(path_, "the writer is finished");
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void commit() override {
        if (finished_) throw DestinationError::writeFailed(path_, "the writer is finished");
        finished_ = true;
        destination_.put(path_, std::move(bytes_));
    }
    void cancel() noexcept override { finished_ = true; }

private:
    // Held by reference, so the destination must outlive its writers.
    InMemoryDestination& destination_;
    RepoPath path_;
    std::vector<std::uint8_t> bytes_;
    bool finished_ = false;
};

}  // namespace

bool InMemoryDestination::exists(const RepoPath& path) {
    // The lock is not taken here, because size and list each take it and one thread must not lock
    // a std::mutex twice.
    if (size(path)) return true;
    return !list(path).empty();
}

std::optional<std::int64_t> InMemoryDestination::size(const RepoPath& of) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(of.description());
    if (found == files_.end()) return std::nullopt;
    return static_cast<std::int64_t>(found->second.size());
}

void InMemoryDestination::readInto(const RepoPath& path, std::optional<ByteRange> range,
                                   std::vector<std::uint8_t>& into) {
    std::lock_guard lock(mutex_);
    const auto found = files_.find(path.description());
    if (found == files_.end()) throw DestinationError::notFound(path);
    const std::vector<std::uint8_t>& bytes = found->second;
    if (!range) {
        into = bytes;
        return;
    }
    const auto size = static_cast<std::int64_t>(bytes.size());
    // The range is half open. In a 10-byte file, 4 to 8 answers four bytes and 10 to 10 answers
    // none, while 8 to 12 throws with 4 asked for and 2 there, leaving into as it was.
    if (range->lowerBound < 0 || range->upperBound < range->lowerBound ||
        range->upperBound > size) {
        throw DestinationError::shortRead(path, range->upperBound - range->lowerBound,
                                          std::max<std::int64_t>(0, size - range->lowerBound));
    }
    into.assign(bytes.begin() + range->lowerBound, bytes.begin() + range->upperBound);
}

std::unique_ptr<DurableWriter> InMemoryDestination::openWrite(const RepoPath& path) {
    return std::make_unique<MemoryWriter>(*this, path);
}

std::vector<RepoPath> InMemoryDestination::list(const RepoPath& path) {
    std::lock_guard lock(mutex_);
    const std::size_t depth = path.components().size();
    std::set<std::string> names;
    for (const auto& entry : files_) {
        // Named, not bound: Clang 14 cannot capture a structured binding.
        const std::string& text = entry.first;
        const RepoPath file = [&] {
            std::vector<std::string> components;
            std::size_t start = 0;
            for (std::size_t slash; (slash = text.find('/', start)) != std::string::npos;
                 start = slash + 1) {
                components.push_back(text.substr(start, slash - start));
            }
            components.push_back(text.substr(start));
            return *RepoPath::make(std::move(components));
        }();
        // Only files below the path count. This check must come first, because std::equal reads as
        // many components from file as path has.
        if (file.components().size() <= depth) continue;
        if (!std::equal(path.components().begin(), path.components().end(),
                        file.components().begin()))
            continue;
        // For path a, the files a/b/c and a/b/d both give b, which the set keeps once and in
        // sorted order.
        names.insert(file.components()[depth]);
    }
    std::vector<RepoPath> listed;
    for (const std::string& name : names)
        listed.push_back(*path.appending(name));
    return listed;
}

void InMemoryDestination::remove(const RepoPath& path) {
    std::lock_guard lock(mutex_);
    // An absent path is no error, and a folder's path removes nothing beneath it.
    files_.erase(path.description());
}

void InMemoryDestination::put(const RepoPath& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    files_[path.description()] = std::move(bytes);
}

}  // namespace tandrel
