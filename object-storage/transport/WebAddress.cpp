/*
 * Splits an address into its parts with libcurl's URL parser and answers questions about them.
 * parse() copies each part out of a handle that lives only for that call, so a WebAddress owns
 * plain strings and holds nothing of libcurl's. percentDecoded() is separate because the path is
 * kept encoded for sending and decoded only where it is compared or shown.
 */
#include "object-storage/transport/WebAddress.hpp"

#include "core/util/Hex.hpp"
#include "object-storage/transport/HeaderNames.hpp"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <memory>

namespace tandrel {

namespace {

struct URLDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// An absent part and a failed read both give nothing; the callers choose the fallback. The text
// belongs to libcurl, so it is copied before curl_free.
std::optional<std::string> part(CURLU* url, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace

std::optional<WebAddress> WebAddress::parse(std::string_view text) {
    // libcurl takes a C string and would stop at a zero byte, silently dropping the rest of the
    // address.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, URLDeleter> url(curl_url());
    if (!url) return std::nullopt;
    const std::string terminated(text);
    // The flag lets schemes libcurl cannot speak through, so that the caller judges the scheme.
    // Text without a scheme still fails.
    if (curl_url_set(url.get(), CURLUPART_URL, terminated.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK)
        return std::nullopt;
    WebAddress address;
    address.scheme = HeaderNames::lowercased(part(url.get(), CURLUPART_SCHEME).value_or(""));
    address.host = part(url.get(), CURLUPART_HOST).value_or("");
    if (const auto port = part(url.get(), CURLUPART_PORT)) address.port = std::stoi(*port);
    address.path = part(url.get(), CURLUPART_PATH).value_or("/");
    address.hasUserInformation = part(url.get(), CURLUPART_USER).has_value() ||
                                 part(url.get(), CURLUPART_PASSWORD).has_value();
    address.absolute = part(url.get(), CURLUPART_URL).value_or(terminated);
    if (address.scheme.empty()) return std::nullopt;
    return address;
}

std::string WebAddress::origin() const {
    std::string text = scheme + "://" + host;
    if (port) text += ":" + std::to_string(*port);
    return text;
}

bool WebAddress::isLoopback() const {
    const std::string name = HeaderNames::lowercased(host);
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    in_addr version4{};
    if (::inet_pton(AF_INET, name.c_str(), &version4) == 1)
        return (ntohl(version4.s_addr) >> 24) == 127;
    // inet_pton does not accept the brackets the host keeps around an IPv6 address.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
        in6_addr version6{};
        const std::string inner = name.substr(1, name.size() - 2);
        return ::inet_pton(AF_INET6, inner.c_str(), &version6) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&version6);
    }
    return false;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%') {
            result += text[index];
            continue;
        }
        // Both digits must be there: in "a%2" the escape starts at 1, and 1 + 2 reaches the size
        // of 3.
        if (index + 2 >= text.size()) return std::nullopt;
        const auto byte = Hex::decode(text.substr(index + 1, 2));
        if (!byte) return std::nullopt;
        result += static_cast<char>((*byte)[0]);
        // The loop's own step passes the "%", this one the two digits.
        index += 2;
    }
    return result;
}

}  // namespace tandrel
