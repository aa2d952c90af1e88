#pragma once
// The durable writer of an S3 destination: holds the whole object in memory and
// stores it with one upload on commit. A failed commit keeps the buffer, so a later
// commit sends it again; a committed writer sends nothing more.

#include "object-storage/s3/S3Destination.hpp"

#include <memory>
#include <mutex>

namespace tandrel {

class S3Writer final : public DurableWriter {
public:
    S3Writer(std::shared_ptr<const S3Destination::Requests> requests, RepoPath path);

    void write(std::span<const std::uint8_t> bytes) override;
    void commit() override;
    // Empties the buffer; a later commit is refused, so nothing unwritten is stored.
    void cancel() noexcept override;

private:
    std::shared_ptr<const S3Destination::Requests> requests_;
    RepoPath path_;
    std::string key_;
    std::mutex mutex_;
    std::vector<std::uint8_t> buffer_;
    bool committed_ = false;
    bool cancelled_ = false;
};

}  // namespace tandrel
