#pragma once
// Whole files read in the order given, where every read waits a round trip several at
// once ahead of the caller, rather than a round trip each in turn; what the reads ahead
// hold at once is bounded by bytes, so a few large files (or a server that claims them)
// cost no more than the bound and the one being taken. For files that are never
// replaced once written: the size asked is the size read.

#include "core/util/WorkerPool.hpp"
#include "repository/store/ReadAheadBudget.hpp"
#include "storage/Destination.hpp"

#include <cstdint>
#include <deque>
#include <future>
#include <optional>
#include <utility>
#include <vector>

namespace tandrel {

class FilesReadAhead {
public:
    static constexpr std::int64_t readAheadBytes = 64 << 20;

    // `largest`: the most bytes a file of their kind holds; a larger one does not read.
    FilesReadAhead(Destination& from, const std::vector<RepoPath>& files, std::int64_t largest);
    // The same, with the most bytes of each file: `largestOfEach[i]` for `files[i]`.
    FilesReadAhead(Destination& from, const std::vector<RepoPath>& files,
                   std::vector<std::int64_t> largestOfEach);
    ~FilesReadAhead();
    FilesReadAhead(const FilesReadAhead&) = delete;
    FilesReadAhead& operator=(const FilesReadAhead&) = delete;

    // The next file's bytes; throws what reading it threw.
    std::vector<std::uint8_t> next();

private:
    std::vector<std::uint8_t> read(std::size_t turn) const;
    // The bytes of the file at `turn`, and the share of the budget they hold.
    std::pair<std::vector<std::uint8_t>, std::int64_t> readAhead(std::size_t turn);

    Destination& from_;
    const std::vector<RepoPath>& files_;
    std::vector<std::int64_t> largest_;
    std::size_t overlap_;
    std::size_t asked_ = 0;
    std::size_t taken_ = 0;
    ReadAheadBudget budget_{readAheadBytes};
    std::deque<std::future<std::pair<std::vector<std::uint8_t>, std::int64_t>>> ahead_;
    std::optional<WorkerPool> pool_;
};

}  // namespace tandrel
