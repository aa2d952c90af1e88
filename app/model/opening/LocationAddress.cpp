/*
 * Tells a typed server address from a folder path by the text before its first colon, and supplies
 * the localized sentences for turning an address down. The test works on the text alone, without
 * touching disk or network, and the functions share no state.
 */
#include "app/model/opening/LocationAddress.hpp"

#include "core/wording/LocalizedText.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace tandrel::model::LocationAddress {
namespace {

bool isSchemeCharacter(char c) {
    // A byte of a non-ASCII path can be negative as a plain char, which std::isalnum must not be
    // given.
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || c == '+' || c == '-' || c == '.';
}

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return result;
}

}  // namespace

bool isAddress(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blanks);
    // Empty or blank text counts as no address, so callers must handle a missing path themselves.
    if (first == std::string_view::npos) return false;
    text.remove_prefix(first);
    const auto colon = text.find(':');
    // A scheme starts with a letter and holds letters, digits, "+", "-" and "." only.
    if (colon == std::string_view::npos || colon == 0 ||
        std::isalpha(static_cast<unsigned char>(text[0])) == 0)
        return false;
    const std::string_view scheme = text.substr(0, colon);
    // A colon deeper in a path ends here: "my folder:old" fails on the space.
    if (!std::all_of(scheme.begin(), scheme.end(), isSchemeCharacter)) return false;
    if (text.substr(colon).starts_with("://")) return true;
    // "http:/host/b" or "https:host" are addresses typed short, never folders.
    static constexpr std::array<std::string_view, 12> known = {"http",   "https",   "dav",  "davs",
                                                               "webdav", "webdavs", "s3",   "smb",
                                                               "sftp",   "ftp",     "ftps", "file"};
    const std::string name = lowered(scheme);
    // Without "://" only a listed scheme counts: "HTTPS:host" is lowered and matches, while
    // "notes:2024" stays a folder name.
    return std::find(known.begin(), known.end(), name) != known.end();
}

std::string createRefusal() {
    return localized(
        "That is a server's address, not a folder. A new backup is made in a folder on this "
        "computer or on a drive; once it is made, add the server under Locations to keep a copy "
        "there.");
}

// attemptOpening passes this to its refusal callback before any work is queued.
std::string openRefusal() {
    return localized(
        "That is a server's address, not a folder. To open a backup in a bucket or on a server, "
        "choose “It's in a Bucket or on a Server...”.");
}

std::string copyRefusal() {
    return localized(
        "That is a server's address, not a folder. Add a bucket or a server with “A Bucket (S3, "
        "B2, R2)...” or “A Server (WebDAV, Nextcloud)...”.");
}

}  // namespace tandrel::model::LocationAddress
