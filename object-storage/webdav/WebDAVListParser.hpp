#pragma once
// Turns the multistatus answer of a depth-1 PROPFIND into the names of the members
// directly inside the listed folder. A text scan for href elements, not an XML parser;
// each href has its XML character references decoded before its percent-escapes, and
// counts only when it is the folder itself or a direct child ("/dav/repo" never takes
// in "/dav/repository").
//
// An href is found written as "D:href", "d:href" or "href", and under any other
// prefix the document binds to "DAV:"; it may be a path or a full URL whose scheme,
// host and port are the root's (servers may write either, and a listing that came
// back empty would make every copy upload everything again).

#include "object-storage/transport/WebAddress.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::WebDAVListParser {

// `folderPath`: the listed folder's URL path, percent-decoded, without a trailing "/".
// `root`: the address whose scheme, host and port a full-URL href must share; none
// leaves full URLs out. Returns the names unique and sorted. Throws
// ObjectStorageFailure (malformedResponse) when the body is not a multistatus.
std::vector<std::string> parse(std::span<const std::uint8_t> body, std::string_view folderPath,
                               const std::optional<WebAddress>& root = std::nullopt);

// A member of a listed folder and the length its listing states for it.
struct SizedName {
    std::string name;
    std::optional<std::int64_t> length;
    friend bool operator==(const SizedName&, const SizedName&) = default;
};

// As parse, each name with the length (getcontentlength) stated in the response that
// describes it: nothing when no response names it alone with one length, or two that
// name it disagree.
std::vector<SizedName> parseSized(std::span<const std::uint8_t> body, std::string_view folderPath,
                                  const std::optional<WebAddress>& root = std::nullopt);

// The length a depth-0 PROPFIND answer states for the one file it describes
// (getcontentlength, under the same prefixes as href); nothing when it states none or
// the body is not a multistatus.
std::optional<std::int64_t> storedLength(std::span<const std::uint8_t> body);

// The tag (getetag, under the same prefixes) a depth-0 PROPFIND answer states for the
// one entry it describes, as the server sends it in an ETag header; nothing when it
// states none, two that differ, or the body is not a multistatus.
std::optional<std::string> storedTag(std::span<const std::uint8_t> body);
// What a depth-0 PROPFIND answer states of the one entry that changes whenever it does
// (its tag, times, length and type), in one order whatever order the server lists them
// in (rclone's differs from one answer to the next); the whole body where it states
// none of them.
std::string storedMark(std::span<const std::uint8_t> body);

}  // namespace tandrel::WebDAVListParser
