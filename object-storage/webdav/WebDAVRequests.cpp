/*
 * Builds the authorization value once at construction, then turns repository paths into URLs below
 * the root and passes each request through the retry policy to the transport, leaving the answer's
 * status for the caller to judge.
 */
#include "object-storage/webdav/WebDAVRequests.hpp"

#include "core/util/Base64.hpp"
#include "object-storage/s3/SignatureV4.hpp"

namespace tandrel {

WebDAVDestination::Requests::Requests(Configuration configuration, WebAddress root,
                                      const std::string& username, const std::string& password,
                                      std::shared_ptr<S3Transport> transport, RetryPolicy retries)
    : configuration_(std::move(configuration)),
      root_(std::move(root)),
      transport_(std::move(transport)),
      retries_(std::move(retries)) {
    const std::string login = username + ":" + password;
    authorization_ = "Basic " + Base64::encode({reinterpret_cast<const std::uint8_t*>(login.data()),
                                                login.size()});
}

std::string WebDAVDestination::Requests::url(const RepoPath& path) const {
    if (path.isRoot()) return root_.absolute;
    std::string text = root_.origin() + root_.path;
    for (const std::string& component : path.components()) {
        // The root's path may or may not end in a slash: "/dav" and "/dav/" both give "/dav/a" for
        // component "a", never "/dav//a".
        if (!text.ends_with('/')) text += '/';
        text += SignatureV4::encode(component, false);
    }
    return text;
}

S3Response WebDAVDestination::Requests::send(const std::string& method, const std::string& url,
                                             HTTPHeaders headers,
                                             std::span<const std::uint8_t> body,
                                             std::size_t bodyLimit, bool repeatable) const {
    // Set on this call's own copy of the headers, before the first attempt, so a repeated one
    // carries it too.
    headers["authorization"] = authorization_;
    // The lambda refers to `body` without copying it, so the caller's bytes must stay unchanged
    // until this returns.
    return retries_.send(repeatable,
                         [&] { return transport_->send(method, url, headers, body, bodyLimit); });
}

}  // namespace tandrel
