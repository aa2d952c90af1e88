#include "object-storage/s3/BucketLocation.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::BucketLocation {

namespace {

std::string sentenceFor(Problem::Kind kind, const std::string& endpoint) {
    switch (kind) {
        case Problem::Kind::endpointNotAWebAddress:
            return localized("%@ is not an https address. An endpoint looks like %@",
                             {endpoint, exampleEndpoint});
        case Problem::Kind::noBucketNamed:
            return localized("usage: s3://bucket/optional/prefix");
        case Problem::Kind::endpointMissing:
            return localized("--endpoint is needed for a bucket, such as --endpoint %@",
                             {exampleEndpoint});
        case Problem::Kind::regionMissing:
            return localized("--region is needed for a bucket, such as --region eu-west-2");
    }
    // Reached only by a value outside the enum; with no default case, a compiler can warn when a
    // new kind has no sentence.
    return {};
}

}  // namespace

// The sentence is made from the member, since the parameter has already been moved from; this
// relies on endpoint_ being declared before sentence_.
Problem::Problem(Kind kind, std::string endpoint)
    : kind_(kind), endpoint_(std::move(endpoint)), sentence_(sentenceFor(kind_, endpoint_)) {}

Problem Problem::endpointNotAWebAddress(std::string endpoint) {
    return Problem(Kind::endpointNotAWebAddress, std::move(endpoint));
}

bool isBucket(std::string_view text) {
    return text.starts_with(scheme);
}

S3Destination::Configuration configuration(std::string_view from,
                                           const std::optional<std::string>& endpoint,
                                           const std::optional<std::string>& region) {
    const std::string_view rest = from.size() > scheme.size() ? from.substr(scheme.size()) : "";
    const auto slash = rest.find('/');
    const std::string bucket(rest.substr(0, slash));
    std::string prefix = slash == std::string_view::npos ? "" : std::string(rest.substr(slash + 1));
    if (bucket.empty()) throw Problem::noBucketNamed();
    if (!endpoint) throw Problem::endpointMissing();
    const auto address = WebAddress::parse(*endpoint);
    if (!address || address->scheme != "https" || address->host.empty())
        throw Problem::endpointNotAWebAddress(*endpoint);
    if (!region || region->empty()) throw Problem::regionMissing();
    while (prefix.ends_with('/'))
        prefix.pop_back();
    return S3Destination::Configuration{*endpoint, bucket, *region, prefix, true};
}

}  // namespace tandrel::BucketLocation
