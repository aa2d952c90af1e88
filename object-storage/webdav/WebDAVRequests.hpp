#pragma once
// Sending one request of a WebDAV destination with its authorization; shared by the
// destination and its writers, which may outlive it.

#include "object-storage/webdav/KnownCollections.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"

#include <span>

namespace tandrel {

class WebDAVDestination::Requests {
public:
    Requests(Configuration configuration, WebAddress root, const std::string& username,
             const std::string& password, std::shared_ptr<S3Transport> transport,
             RetryPolicy retries);

    const Configuration& configuration() const { return configuration_; }
    const WebAddress& root() const { return root_; }
    std::string url(const RepoPath& path) const;

    // One request with the authorization header added; the answer is unchecked. A
    // `repeatable` request is sent again as the retry policy says.
    S3Response send(const std::string& method, const std::string& url, HTTPHeaders headers = {},
                    std::span<const std::uint8_t> body = {},
                    std::size_t bodyLimit = S3Transport::smallBodyLimit,
                    bool repeatable = false) const;

    // The collections made or found so far, shared by the destination's writers.
    KnownCollections& collections() const { return collections_; }

private:
    Configuration configuration_;
    WebAddress root_;
    std::string authorization_;
    std::shared_ptr<S3Transport> transport_;
    RetryPolicy retries_;
    mutable KnownCollections collections_;
};

}  // namespace tandrel
