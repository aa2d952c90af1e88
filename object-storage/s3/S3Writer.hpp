#pragma once
// The durable writer of an S3 destination: one PUT of the whole object on commit.

#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/transport/BufferedWriter.hpp"
#include "platform/crypto/MD5.hpp"

#include <memory>
#include <optional>

namespace tandrel {

class S3Writer final : public BufferedWriter {
public:
    S3Writer(std::shared_ptr<const S3Destination::Requests> requests, RepoPath path);

private:
    bool store(std::span<const std::uint8_t> content) override;
    // The MD5 that the answer's tag is compared with, worked out before the upload
    // waits for its turn rather than after it.
    void prepareContent(std::span<const std::uint8_t> content) override;

    std::shared_ptr<const S3Destination::Requests> requests_;
    std::string key_;
    std::optional<MD5::Digest> md5_;
};

}  // namespace tandrel
