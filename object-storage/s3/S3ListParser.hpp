#pragma once
// Reads one page of an S3 ListObjectsV2 answer (a "ListBucketResult" document) by
// scanning for simple elements by their exact tags; no XML parser is involved.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::S3ListParser {

struct Page {
    // The entries directly below the prefix, objects and sub-prefixes alike: without
    // the prefix, without a trailing "/", unique, in ascending code-point order.
    std::vector<std::string> names;
    // The sizes the page states for its objects (not its sub-prefixes), by name as in
    // `names`; an object whose size is missing or unreadable has none here.
    std::map<std::string, std::int64_t> sizes;
    // The first "NextContinuationToken"; nothing when the page has none.
    std::optional<std::string> nextToken;
};

// `prefix` is empty or ends in "/". Throws ObjectStorageFailure (malformedResponse)
// when the body is not a listing.
Page parse(std::span<const std::uint8_t> body, std::string_view strippingPrefix);

// The contents of every element with that exact tag, in document order, with every
// character reference decoded (XMLText::decoded).
std::vector<std::string> values(std::string_view tag, std::string_view text);

}  // namespace tandrel::S3ListParser
