#include "object-storage/webdav/WebDAVListParser.hpp"

#include "core/util/UTF8.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/ContentLength.hpp"
#include "object-storage/transport/HeaderNames.hpp"
#include "object-storage/transport/XMLText.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace tandrel::WebDAVListParser {

namespace {

// Every element value of one literal tag name, its character references decoded,
// scanning as the listing rules say: the first closing tag is looked for from the
// start of what remains, and a closing tag before the opening one ends the scan.
void collect(std::string_view text, const std::string& tag, std::vector<std::string>& into) {
    const std::string opening = "<" + tag + ">";
    const std::string closing = "</" + tag + ">";
    std::size_t remaining = 0;
    while (true) {
        const std::size_t open = text.find(opening, remaining);
        if (open == std::string_view::npos) return;
        const std::size_t close = text.find(closing, remaining);
        const std::size_t start = open + opening.size();
        if (close == std::string_view::npos || close < start) return;
        into.push_back(XMLText::decoded(text.substr(start, close - start)));
        remaining = close + closing.size();
    }
}

std::vector<std::string> prefixesBoundToDAV(std::string_view text);

// The text of every element named `property` in the "DAV:" namespace: under the usual
// prefixes, none, or any the text binds to it.
std::vector<std::string> statedValues(std::string_view text, const std::string& property) {
    std::vector<std::string> values;
    for (const char* prefix : {"D:", "d:", ""})
        collect(text, prefix + property, values);
    for (const std::string& prefix : prefixesBoundToDAV(text))
        collect(text, prefix + ":" + property, values);
    return values;
}

bool isNameCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '_' || character == '-' ||
           character == '.';
}

// The prefixes the document binds to "DAV:" with xmlns:prefix="DAV:" (either quote),
// other than D and d, which are read anyway; sorted, once each.
std::vector<std::string> prefixesBoundToDAV(std::string_view text) {
    std::vector<std::string> prefixes;
    constexpr std::string_view declaration = "xmlns:";
    for (std::size_t at = text.find(declaration); at != std::string_view::npos;
         at = text.find(declaration, at + 1)) {
        std::size_t end = at + declaration.size();
        while (end < text.size() && isNameCharacter(text[end]))
            ++end;
        const std::string_view prefix = text.substr(at + declaration.size(), end - at - 6);
        const std::string_view rest = text.substr(end);
        if (prefix.empty() || prefix == "D" || prefix == "d") continue;
        if (rest.starts_with("=\"DAV:\"") || rest.starts_with("='DAV:'"))
            prefixes.emplace_back(prefix);
    }
    std::sort(prefixes.begin(), prefixes.end());
    prefixes.erase(std::unique(prefixes.begin(), prefixes.end()), prefixes.end());
    return prefixes;
}

int effectivePort(const WebAddress& address) {
    if (address.port) return *address.port;
    return address.scheme == "https" ? 443 : 80;
}

// The path of an href written as a full URL on the root's origin; nothing for an href
// that is not a full URL; an empty optional inside for one on another origin. An href
// names a member, not a place in a page: everything after the origin is its path, a
// "#" or "?" that a server left unescaped included.
std::optional<std::optional<std::string>> pathOfFullURL(const std::string& href,
                                                        const std::optional<WebAddress>& root) {
    const std::string lowered = HeaderNames::lowercased(href.substr(0, 8));
    if (!lowered.starts_with("http://") && !lowered.starts_with("https://")) return std::nullopt;
    const std::size_t slash = href.find('/', href.find("://") + 3);
    const std::string origin = href.substr(0, slash);
    const auto address = origin.find_first_of("#?") == std::string::npos
                             ? WebAddress::parse(origin + "/")
                             : std::nullopt;
    if (!root || !address || address->scheme != root->scheme ||
        HeaderNames::lowercased(address->host) != HeaderNames::lowercased(root->host) ||
        effectivePort(*address) != effectivePort(*root))
        return std::optional<std::string>();
    return std::optional<std::string>(slash == std::string::npos ? "/" : href.substr(slash));
}

std::optional<std::string> nameOf(const std::string& href, std::string_view folderPath,
                                  const std::optional<WebAddress>& root) {
    std::string value = href;
    if (const auto fullURL = pathOfFullURL(href, root)) {
        if (!*fullURL) return std::nullopt;
        value = **fullURL;
    }
    std::string decoded = percentDecoded(value).value_or(value);
    if (!decoded.starts_with(folderPath)) return std::nullopt;
    std::string rest = decoded.substr(folderPath.size());
    // Only the folder itself and what is below it: "/dav/repo" is no prefix of the
    // folder "/dav/repository" or "/dav/repo-old".
    if (!rest.empty() && !rest.starts_with('/')) return std::nullopt;
    if (rest.starts_with('/')) rest.erase(0, 1);
    if (rest.ends_with('/')) rest.pop_back();
    if (rest.empty() || rest.find('/') != std::string::npos) return std::nullopt;
    return rest;
}

// The one length the text states (getcontentlength under any prefix bound to "DAV:");
// nothing when it states none, or lengths that differ.
std::optional<std::int64_t> lengthIn(std::string_view text,
                                     const std::vector<std::string>& prefixes) {
    std::vector<std::string> lengths;
    for (const char* tag : {"D:getcontentlength", "d:getcontentlength", "getcontentlength"})
        collect(text, tag, lengths);
    for (const std::string& prefix : prefixes)
        collect(text, prefix + ":getcontentlength", lengths);
    // One file, one length: two that differ say nothing certain.
    std::optional<std::int64_t> found;
    for (const std::string& length : lengths) {
        const std::size_t first = length.find_first_not_of(" \t\r\n");
        const std::size_t last = length.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        const auto value =
            ContentLength::parse(std::string_view(length).substr(first, last - first + 1));
        if (!value || *value < 0 || (found && *found != *value)) return std::nullopt;
        found = value;
    }
    return found;
}

// The insides of every element of one tag name whose opening tag may carry attributes
// (a server may declare namespaces on each response), scanned as collect does.
std::vector<std::string_view> elements(std::string_view text, const std::string& tag) {
    std::vector<std::string_view> found;
    const std::string opening = "<" + tag;
    const std::string closing = "</" + tag + ">";
    std::size_t remaining = 0;
    while (true) {
        std::size_t open = text.find(opening, remaining);
        while (open != std::string_view::npos && open + opening.size() < text.size() &&
               text[open + opening.size()] != '>' && text[open + opening.size()] != ' ' &&
               text[open + opening.size()] != '\t' && text[open + opening.size()] != '\r' &&
               text[open + opening.size()] != '\n')
            open = text.find(opening, open + 1);
        if (open == std::string_view::npos) return found;
        const std::size_t start = text.find('>', open);
        const std::size_t close = text.find(closing, remaining);
        if (start == std::string_view::npos || close == std::string_view::npos || close < start)
            return found;
        found.push_back(text.substr(start + 1, close - start - 1));
        remaining = close + closing.size();
    }
}

}  // namespace

std::vector<std::string> parse(std::span<const std::uint8_t> body, std::string_view folderPath,
                               const std::optional<WebAddress>& root) {
    const std::string text = UTF8::repairing(body);
    if (text.find("multistatus") == std::string::npos)
        throw ObjectStorageFailure::malformedResponse(
            "a folder listing in a form Tandrel does not know");
    const std::vector<std::string> hrefs = statedValues(text, "href");

    std::vector<std::string> names;
    for (const std::string& href : hrefs) {
        if (auto name = nameOf(href, folderPath, root)) names.push_back(std::move(*name));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<SizedName> parseSized(std::span<const std::uint8_t> body, std::string_view folderPath,
                                  const std::optional<WebAddress>& root) {
    std::vector<SizedName> listed;
    for (std::string& name : parse(body, folderPath, root))
        listed.push_back({std::move(name), std::nullopt});
    const std::string text = UTF8::repairing(body);
    const std::vector<std::string> prefixes = prefixesBoundToDAV(text);
    std::vector<std::string> hrefTags{"D:href", "d:href", "href"};
    std::vector<std::string> responseTags{"D:response", "d:response", "response"};
    for (const std::string& prefix : prefixes) {
        hrefTags.push_back(prefix + ":href");
        responseTags.push_back(prefix + ":response");
    }
    // Each name's length, kept only while every response naming it agrees on it.
    std::unordered_map<std::string, std::optional<std::int64_t>> lengths;
    for (const std::string& responseTag : responseTags) {
        for (const std::string_view response : elements(text, responseTag)) {
            std::vector<std::string> hrefs;
            for (const std::string& tag : hrefTags)
                collect(response, tag, hrefs);
            if (hrefs.size() != 1) continue;
            const std::optional<std::string> name = nameOf(hrefs.front(), folderPath, root);
            if (!name) continue;
            const std::optional<std::int64_t> length = lengthIn(response, prefixes);
            const auto [known, first] = lengths.emplace(*name, length);
            if (!first && known->second != length) known->second = std::nullopt;
        }
    }
    for (SizedName& entry : listed) {
        const auto known = lengths.find(entry.name);
        if (known != lengths.end()) entry.length = known->second;
    }
    return listed;
}

std::optional<std::int64_t> storedLength(std::span<const std::uint8_t> body) {
    const std::string text = UTF8::repairing(body);
    if (text.find("multistatus") == std::string::npos) return std::nullopt;
    return lengthIn(text, prefixesBoundToDAV(text));
}

std::optional<std::string> storedTag(std::span<const std::uint8_t> body) {
    const std::string text = UTF8::repairing(body);
    if (text.find("multistatus") == std::string::npos) return std::nullopt;
    std::optional<std::string> found;
    for (std::string tag : statedValues(text, "getetag")) {
        const std::size_t first = tag.find_first_not_of(" \t\r\n");
        const std::size_t last = tag.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) continue;
        tag = tag.substr(first, last - first + 1);
        // A tag goes into a header as it is: nothing that could end it or add another.
        if (std::ranges::any_of(tag, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
            return std::nullopt;
        if (found && *found != tag) return std::nullopt;
        found = tag;
    }
    return found;
}

std::string storedMark(std::span<const std::uint8_t> body) {
    const std::string text = UTF8::repairing(body);
    std::vector<std::string> prefixes = prefixesBoundToDAV(text);
    prefixes.insert(prefixes.begin(), {"D", "d", ""});
    std::string mark;
    bool stated = false;
    for (const char* property :
         {"getetag", "getlastmodified", "creationdate", "getcontentlength", "resourcetype"}) {
        std::vector<std::string> values;
        for (const std::string& prefix : prefixes)
            collect(text, prefix.empty() ? property : prefix + ":" + property, values);
        mark += std::string(property) + "=";
        for (const std::string& value : values)
            mark += value + ";";
        mark += "\n";
        stated = stated || !values.empty();
    }
    return stated ? mark : text;
}

}  // namespace tandrel::WebDAVListParser
