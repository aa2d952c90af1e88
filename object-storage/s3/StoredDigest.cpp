#include "object-storage/s3/StoredDigest.hpp"

#include "platform/crypto/MD5.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::StoredDigest {

namespace {

std::optional<std::string_view> header(const S3Response& answer, const std::string& name) {
    const auto found = answer.headers.find(name);
    if (found == answer.headers.end()) return std::nullopt;
    return std::string_view(found->second);
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The 16 bytes of a tag written as 32 hexadecimal digits, quoted as servers send it
// or bare; nothing for any other form.
std::optional<MD5::Digest> plainDigest(std::string_view tag) {
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t'))
        tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t'))
        tag.remove_suffix(1);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
        tag = tag.substr(1, tag.size() - 2);
    if (tag.size() != 32) return std::nullopt;
    MD5::Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(tag[2 * i]);
        const int low = hexValue(tag[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return digest;
}

// Encryption under a key the provider manages or the customer supplies makes the tag
// something other than the MD5 of the object; with the provider's own keys
// ("AES256") it stays the MD5.
bool tagIsDigestOfObject(const S3Response& answer) {
    if (header(answer, "x-amz-server-side-encryption-customer-algorithm")) return false;
    const auto encryption = header(answer, "x-amz-server-side-encryption");
    return !encryption || *encryption == "AES256";
}

// The MD5 of the stored object as the answer tells it, if it does.
std::optional<MD5::Digest> storedDigest(const S3Response& answer) {
    if (answer.status < 200 || answer.status >= 300) return std::nullopt;
    const auto tag = header(answer, "etag");
    if (!tag || !tagIsDigestOfObject(answer)) return std::nullopt;
    return plainDigest(*tag);
}

}  // namespace

bool confirms(const S3Response& answer, std::span<const std::uint8_t> sent) {
    const auto stored = storedDigest(answer);
    if (!stored) return false;
    const auto digest = MD5::hash(sent);
    return digest && *digest == *stored;
}

bool confirms(const S3Response& answer, const std::optional<MD5::Digest>& sentDigest) {
    const auto stored = storedDigest(answer);
    return stored && sentDigest && *sentDigest == *stored;
}

}  // namespace tandrel::StoredDigest
