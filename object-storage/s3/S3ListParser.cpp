#include "object-storage/s3/S3ListParser.hpp"

#include "core/util/UTF8.hpp"
#include "object-storage/ObjectStorageFailure.hpp"

#include <algorithm>

namespace tandrel::S3ListParser {

namespace {

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found; (found = text.find(what, start)) != std::string::npos;
         start = found + what.size()) {
        result.append(text, start, found - start);
        result.append(with);
    }
    result.append(text, start);
    text = std::move(result);
}

}  // namespace

std::vector<std::string> values(std::string_view tag, std::string_view text) {
    const std::string opening = "<" + std::string(tag) + ">";
    const std::string closing = "</" + std::string(tag) + ">";
    std::vector<std::string> found;
    std::size_t remaining = 0;
    while (true) {
        const std::size_t open = text.find(opening, remaining);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find(closing, remaining);
        const std::size_t contentStart = open + opening.size();
        if (close == std::string_view::npos || close < contentStart) break;
        std::string value(text.substr(contentStart, close - contentStart));
        if (value.find('&') != std::string::npos) {
            replaceAll(value, "&lt;", "<");
            replaceAll(value, "&gt;", ">");
            replaceAll(value, "&quot;", "\"");
            replaceAll(value, "&apos;", "'");
            replaceAll(value, "&amp;", "&");
        }
        found.push_back(std::move(value));
        remaining = close + closing.size();
    }
    return found;
}

Page parse(std::span<const std::uint8_t> body, std::string_view strippingPrefix) {
    const std::string text = UTF8::repairing(body);
    if (text.find("<ListBucketResult") == std::string::npos)
        throw ObjectStorageFailure::malformedResponse("a listing that is not a ListBucketResult");
    Page page;
    for (const std::string_view tag : {"Key", "Prefix"}) {
        for (std::string& value : values(tag, text)) {
            if (!value.starts_with(strippingPrefix)) continue;
            std::string rest = value.substr(strippingPrefix.size());
            if (rest.ends_with('/')) rest.pop_back();
            if (!rest.empty() && rest.find('/') == std::string::npos)
                page.names.push_back(std::move(rest));
        }
    }
    std::sort(page.names.begin(), page.names.end());
    page.names.erase(std::unique(page.names.begin(), page.names.end()), page.names.end());
    if (auto tokens = values("NextContinuationToken", text); !tokens.empty())
        page.nextToken = std::move(tokens.front());
    return page;
}

}  // namespace tandrel::S3ListParser
