#pragma once
// Building, signing and sending one request of an S3 destination; shared by the
// destination and its writers, which may outlive it.

#include "object-storage/s3/S3Destination.hpp"
#include "platform/crypto/SHA256.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tandrel {

class S3Destination::Requests {
public:
    Requests(Configuration configuration, WebAddress endpoint, SignatureV4::Credentials credentials,
             std::shared_ptr<S3Transport> transport, TimeSource clock, RetryPolicy retries);

    const Configuration& configuration() const { return configuration_; }
    std::string key(const RepoPath& path) const;

    // One signed request; a bucket-level request has no key. The answer is unchecked.
    // A `repeatable` request is sent again (signed anew) as the retry policy says.
    // The payload is hashed once for every try, and not at all when its SHA-256 is given.
    S3Response send(const std::string& method, const std::optional<std::string>& key,
                    std::vector<std::pair<std::string, std::string>> query = {},
                    HTTPHeaders headers = {}, std::span<const std::uint8_t> payload = {},
                    std::size_t bodyLimit = S3Transport::smallBodyLimit, bool repeatable = false,
                    std::optional<SHA256::Digest> payloadSHA256 = std::nullopt) const;

private:
    Configuration configuration_;
    WebAddress endpoint_;
    SignatureV4::Credentials credentials_;
    std::shared_ptr<S3Transport> transport_;
    TimeSource clock_;
    RetryPolicy retries_;
};

}  // namespace tandrel
