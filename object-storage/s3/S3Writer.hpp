#pragma once
// The durable writer of an S3 destination: one PUT of the whole object on commit.

#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/transport/BufferedWriter.hpp"

#include <memory>

namespace tandrel {

class S3Writer final : public BufferedWriter {
public:
    S3Writer(std::shared_ptr<const S3Destination::Requests> requests, RepoPath path);

private:
    bool store(std::span<const std::uint8_t> content) override;

    std::shared_ptr<const S3Destination::Requests> requests_;
    std::string key_;
};

}  // namespace tandrel
