#pragma once
// A bucket address typed as "s3://bucket/optional/prefix", with an endpoint and a
// region given as separate options, made into a destination configuration (always
// path style).

#include "object-storage/s3/S3Destination.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel::BucketLocation {

inline constexpr std::string_view scheme = "s3://";
// An https endpoint of a public service for the region the sentences suggest.
inline constexpr std::string_view exampleEndpoint = "https://s3.eu-west-2.amazonaws.com";

class Problem : public std::exception {
public:
    enum class Kind { endpointNotAWebAddress, noBucketNamed, endpointMissing, regionMissing };

    static Problem endpointNotAWebAddress(std::string endpoint);
    static Problem noBucketNamed() { return Problem(Kind::noBucketNamed, {}); }
    static Problem endpointMissing() { return Problem(Kind::endpointMissing, {}); }
    static Problem regionMissing() { return Problem(Kind::regionMissing, {}); }

    Kind kind() const { return kind_; }
    // The endpoint text of endpointNotAWebAddress, unchanged.
    const std::string& endpoint() const { return endpoint_; }
    const std::string& sentence() const { return sentence_; }
    const char* what() const noexcept override { return sentence_.c_str(); }

    friend bool operator==(const Problem& left, const Problem& right) {
        return left.kind_ == right.kind_ && left.endpoint_ == right.endpoint_;
    }

private:
    Problem(Kind kind, std::string endpoint);

    Kind kind_;
    std::string endpoint_;
    std::string sentence_;
};

// Whether the text begins with "s3://" (lower case, exactly).
bool isBucket(std::string_view text);

// The configuration, or the first Problem found in the order: bucket, endpoint
// present, endpoint an https address with a host, region present.
S3Destination::Configuration configuration(std::string_view from,
                                           const std::optional<std::string>& endpoint,
                                           const std::optional<std::string>& region);

}  // namespace tandrel::BucketLocation
