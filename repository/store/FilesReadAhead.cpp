/*
 * Hands out the bytes of a list of files one next() at a time, in list order. With one file, or a
 * destination that gains nothing from overlapping reads, each is read in the caller's thread;
 * otherwise pool tasks work ahead, each taking its file's size from a shared budget that next()
 * gives back. The list is held by reference and must outlive the reader, and next() may be called
 * at most once per file.
 */
#include "repository/store/FilesReadAhead.hpp"

#include "repository/store/RepositoryFiles.hpp"

#include <algorithm>

namespace tandrel {

FilesReadAhead::FilesReadAhead(Destination& from, const std::vector<RepoPath>& files,
                               std::int64_t largest)
    : FilesReadAhead(from, files, std::vector<std::int64_t>(files.size(), largest)) {}

FilesReadAhead::FilesReadAhead(Destination& from, const std::vector<RepoPath>& files,
                               std::vector<std::int64_t> largestOfEach)
    : from_(from),
      files_(files),
      largest_(std::move(largestOfEach)),
      overlap_(from.readsWorthOverlapping()) {
    if (overlap_ > 1 && files.size() > 1) pool_.emplace(std::min(overlap_, files.size()));
}

FilesReadAhead::~FilesReadAhead() {
    // Reads still waiting for room need none once nothing takes their bytes.
    budget_.close();
    pool_.reset();
}

std::vector<std::uint8_t> FilesReadAhead::next() {
    if (!pool_) return read(taken_++);
    // With an overlap of 4 and ten files, the first call asks for turns 0 to 3 and the second for
    // turn 4.
    while (asked_ < files_.size() && asked_ - taken_ < overlap_) {
        ahead_.push_back(pool_->submit([this, turn = asked_] { return readAhead(turn); }));
        ++asked_;
    }
    auto read = std::move(ahead_.front());
    ahead_.pop_front();
    // Counted before get() can throw, so after a failed file the next call goes on to the
    // following one.
    ++taken_;
    auto [bytes, held] = read.get();
    budget_.give(held);
    return std::move(bytes);
}

std::vector<std::uint8_t> FilesReadAhead::read(std::size_t turn) const {
    return RepositoryFiles::readWhole(from_, files_[turn], largest_[turn]);
}

std::pair<std::vector<std::uint8_t>, std::int64_t> FilesReadAhead::readAhead(std::size_t turn) {
    const RepoPath& path = files_[turn];
    std::optional<std::int64_t> size;
    std::exception_ptr failure;
    try {
        size = RepositoryFiles::sizeWithin(from_, path, largest_[turn]);
    } catch (...) {
        failure = std::current_exception();
    }
    // Where no size came back, nothing is held and largest_ bounds the read instead.
    const std::int64_t held = failure ? 0 : size.value_or(0);
    budget_.take(turn, held);
    try {
        if (failure) std::rethrow_exception(failure);
        return {from_.readAtMost(path, size.value_or(largest_[turn])), held};
    } catch (...) {
        budget_.give(held);
        throw;
    }
}

}  // namespace tandrel
