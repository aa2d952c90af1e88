#pragma once
// The parts of an absolute web address (URL) that the destinations use, parsed by
// libcurl's URL parser so that every address is read the way it will be sent.

#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct WebAddress {
    // In lower case.
    std::string scheme;
    // Empty when the address has none; an IPv6 address keeps its brackets.
    std::string host;
    std::optional<int> port;
    // As written, still percent-encoded; "/" when the address has no path.
    std::string path;
    bool hasUserInformation = false;
    // The whole address in its normalised absolute form.
    std::string absolute;

    // Nothing when the text is not an absolute address with a scheme.
    static std::optional<WebAddress> parse(std::string_view text);

    // "scheme://host[:port]", for building request addresses.
    std::string origin() const;
    // Whether the host is a loopback address or "localhost".
    bool isLoopback() const;
};

// Percent-decoding; nothing when an escape is malformed.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace tandrel
