/*
 * Turns a method, an optional object key and query items into an S3 address, then signs the
 * request and sends it through the transport under the retry policy. The address is built once,
 * while signing happens inside the callback handed to the retry policy, because the signature
 * carries the time. The signed path and the path in the URL are the same string, so the server
 * sees what was signed.
 */
#include "object-storage/s3/S3Requests.hpp"

#include <algorithm>

namespace tandrel {

S3Destination::Requests::Requests(Configuration configuration, WebAddress endpoint,
                                  SignatureV4::Credentials credentials,
                                  std::shared_ptr<S3Transport> transport, TimeSource clock,
                                  RetryPolicy retries)
    : configuration_(std::move(configuration)),
      endpoint_(std::move(endpoint)),
      credentials_(std::move(credentials)),
      transport_(std::move(transport)),
      clock_(std::move(clock)),
      retries_(std::move(retries)) {}

// A slash is added only when the prefix lacks one: "repo" and "repo/" both turn "a/b" into
// "repo/a/b". With no prefix the path stands alone, since a leading slash would name a different
// object.
std::string S3Destination::Requests::key(const RepoPath& path) const {
    const std::string joined = path.description();
    const std::string& prefix = configuration_.prefix;
    if (prefix.empty()) return joined;
    if (prefix.ends_with('/')) return prefix + joined;
    return prefix + "/" + joined;
}

S3Response S3Destination::Requests::send(const std::string& method,
                                         const std::optional<std::string>& key,
                                         std::vector<std::pair<std::string, std::string>> query,
                                         HTTPHeaders headers, std::span<const std::uint8_t> payload,
                                         std::size_t bodyLimit, bool repeatable,
                                         std::optional<SHA256::Digest> payloadSHA256) const {
    std::string host = endpoint_.host;
    std::string path;
    // For bucket "b" and key "x y/z", path style gives "/b/x%20y/z" on the endpoint's own host;
    // otherwise the path is "/x%20y/z" and the host gains "b." in front.
    if (configuration_.usesPathStyle) {
        path = "/" + configuration_.bucket;
    } else {
        host = configuration_.bucket + "." + host;
    }
    if (key) path += "/" + SignatureV4::encode(*key, true);
    if (path.empty()) path = "/";

    std::string url = endpoint_.scheme + "://" + host;
    if (endpoint_.port) url += ":" + std::to_string(*endpoint_.port);
    url += path;
    if (!query.empty()) {
        std::vector<std::string> pairs;
        for (const auto& [name, value] : query)
            pairs.push_back(SignatureV4::encode(name, false) + "=" +
                            SignatureV4::encode(value, false));
        std::sort(pairs.begin(), pairs.end());
        char separator = '?';
        for (const std::string& pair : pairs) {
            url += separator + pair;
            separator = '&';
        }
    }
    // Checked ahead of hashing and of the first try, so a bucket or key that breaks the address
    // fails without any traffic.
    if (!WebAddress::parse(url)) throw Failure::malformedResponse("a name that makes no address");
    if (!payloadSHA256) payloadSHA256 = SHA256::hash(payload);
    // The callback holds everything by reference and the payload is only a view, so the caller's
    // bytes must stay unchanged until the last try ends.
    return retries_.send(repeatable, [&] {
        // Signed at each try: the signature dates the request. The signed host carries
        // no port, and the transport sends this very host header.
        SignatureV4::Request request{method, path, query, headers, payload};
        const HTTPHeaders signedHeaders = SignatureV4::sign(
            request, host, configuration_.region, "s3", credentials_, clock_(), payloadSHA256);
        return transport_->send(method, url, signedHeaders, payload, bodyLimit);
    });
}

}  // namespace tandrel
