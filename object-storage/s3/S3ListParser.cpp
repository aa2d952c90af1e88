/*
 * Reads one page of a bucket listing by searching for exact tags instead of building an XML tree.
 * The names directly under the prefix come from keys and common prefixes, the sizes from a second
 * pass over the objects, and the token says whether another page follows. The raw values are views
 * into the page text, which must outlive them.
 */
#include "object-storage/s3/S3ListParser.hpp"

#include "core/util/UTF8.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/ContentLength.hpp"
#include "object-storage/transport/XMLText.hpp"

#include <algorithm>

namespace tandrel::S3ListParser {

namespace {

// The undecoded contents of every element with that exact tag, in document order.
std::vector<std::string_view> rawValues(std::string_view tag, std::string_view text) {
    // The closing bracket is part of the search, so "<Key>" does not match "<KeyCount>".
    const std::string opening = "<" + std::string(tag) + ">";
    const std::string closing = "</" + std::string(tag) + ">";
    std::vector<std::string_view> found;
    std::size_t remaining = 0;
    while (true) {
        const std::size_t open = text.find(opening, remaining);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find(closing, remaining);
        const std::size_t contentStart = open + opening.size();
        // An element that is cut off, or a closing tag before its opening one, ends the search and
        // keeps what was found so far.
        if (close == std::string_view::npos || close < contentStart) break;
        found.push_back(text.substr(contentStart, close - contentStart));
        remaining = close + closing.size();
    }
    return found;
}

}  // namespace

std::vector<std::string> values(std::string_view tag, std::string_view text) {
    std::vector<std::string> found;
    for (const std::string_view raw : rawValues(tag, text))
        found.push_back(XMLText::decoded(raw));
    return found;
}

Page parse(std::span<const std::uint8_t> body, std::string_view strippingPrefix) {
    const std::string text = UTF8::repairing(body);
    // The bracket is left open because the root element may carry a namespace attribute.
    if (text.find("<ListBucketResult") == std::string::npos)
        throw ObjectStorageFailure::malformedResponse(
            "a folder listing in a form Tandrel does not know");
    Page page;
    for (const std::string_view tag : {"Key", "Prefix"}) {
        for (std::string& value : values(tag, text)) {
            if (!value.starts_with(strippingPrefix)) continue;
            std::string rest = value.substr(strippingPrefix.size());
            if (rest.ends_with('/')) rest.pop_back();
            // Under "a/", the key "a/x" gives "x" and the prefix "a/b/" gives "b". The listing's
            // own prefix "a/" leaves nothing and is dropped, as is anything deeper.
            if (!rest.empty() && rest.find('/') == std::string::npos)
                page.names.push_back(std::move(rest));
        }
    }
    for (const std::string_view object : rawValues("Contents", text)) {
        const std::vector<std::string> keys = values("Key", object);
        const std::vector<std::string> sizes = values("Size", object);
        if (keys.empty() || sizes.empty() || !keys.front().starts_with(strippingPrefix)) continue;
        const auto size = ContentLength::parse(sizes.front());
        // Sizes are filed under the same stripped name that the listing looks up. A marker object
        // "a/b/" is filed as "b/", so its size is not given to the folder "b".
        if (size) page.sizes[keys.front().substr(strippingPrefix.size())] = *size;
    }
    // Sorting comes first because unique removes only neighbouring repeats, such as a file and a
    // folder of one name.
    std::sort(page.names.begin(), page.names.end());
    page.names.erase(std::unique(page.names.begin(), page.names.end()), page.names.end());
    if (auto tokens = values("NextContinuationToken", text); !tokens.empty())
        page.nextToken = std::move(tokens.front());
    return page;
}

}  // namespace tandrel::S3ListParser
