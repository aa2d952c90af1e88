/*
 * Generates recovery keys, prints them and reads them back. Printing encodes the 25 bytes as 40
 * symbols, appends a checksum of those symbols and groups the result. Reading goes the other way:
 * clean reduces the typed text to alphabet symbols, then come the length, the checksum and the
 * decoding. That order matters, since the split into data and check symbols needs the right length
 * and decode itself reports no errors.
 */
#include "crypto/RecoveryKey.hpp"

#include "crypto/CryptoInfo.hpp"
#include "platform/crypto/HMACSHA256.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/text/Characters.hpp"

#include <array>
#include <vector>

namespace tandrel {
namespace {

// 25 bytes are 200 bits, exactly 40 symbols of 5 bits, so the text needs no padding.
constexpr std::size_t kRawByteCount = 25;
constexpr std::size_t kDataCharacterCount = 40;
constexpr std::size_t kCheckCharacterCount = 5;
constexpr std::size_t kCharacterCount = kDataCharacterCount + kCheckCharacterCount;
constexpr std::size_t kGroupLength = 5;

// The text codec. Its tables are compile-time constants, so there is nothing to
// initialise and nothing shared that could change.
namespace RecoveryKeyCodec {

// A symbol's position is its 5-bit value, so the order is part of the written form. I, L, O and U
// are absent: normalize turns the first three into digits, while U is refused.
constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

constexpr std::array<std::int8_t, 128> makeAlphabetIndex() {
    std::array<std::int8_t, 128> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        index[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return index;
}
constexpr auto alphabetIndex = makeAlphabetIndex();

// The cast and the bound come before the lookup because a byte of 128 or more would index outside
// the table.
bool inAlphabet(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code < alphabetIndex.size() && alphabetIndex[code] >= 0;
}

// A character outside the alphabet counts as 0 instead of failing; clean has refused such
// characters before decode runs.
std::uint32_t valueOf(char c) {
    return inAlphabet(c) ? static_cast<std::uint32_t>(alphabetIndex[static_cast<unsigned char>(c)])
                         : 0;
}

// Look-alikes read as digits, other ASCII letters as capitals; a character of more than
// one byte stays as it is (and is then refused).
std::string_view normalize(std::string_view character, char& storage) {
    if (character.size() != 1) return character;
    char c = character[0];
    if (c == 'i' || c == 'I' || c == 'l' || c == 'L') {
        c = '1';
    } else if (c == 'o' || c == 'O') {
        c = '0';
    } else if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
    }
    storage = c;
    // The view points into the caller's storage and is good only as long as that char lives.
    return {&storage, 1};
}

// Separators are skipped before the check, so they do not move the reported index: in "AB-C?" the
// question mark is refused at index 3.
std::string clean(std::string_view text) {
    std::string kept;
    kept.reserve(kCharacterCount);
    for (const std::string_view character : text::characters(text)) {
        if (character == "-" || text::isWhiteSpace(character)) continue;
        char storage = 0;
        const std::string_view normalized = normalize(character, storage);
        if (normalized.size() != 1 || !inAlphabet(normalized[0])) {
            throw RecoveryKeyError::invalidCharacter(std::string(character), kept.size());
        }
        kept += normalized[0];
    }
    return kept;
}

// Passes bits through a small buffer, highest first. The bytes FF 00 give 31, 28 and 0, written
// "ZW0", and one bit is left over. Leftover bits are not written; 25 bytes leave none.
std::string encode(std::span<const std::uint8_t> rawBytes) {
    std::string characters;
    characters.reserve(rawBytes.size() * 8 / 5);
    std::uint32_t buffer = 0;
    unsigned pending = 0;
    for (const std::uint8_t byte : rawBytes) {
        buffer = (buffer << 8) | byte;
        pending += 8;
        while (pending >= 5) {
            pending -= 5;
            characters += alphabet[(buffer >> pending) & 31];
        }
        // Drops the bits already written, so at most 4 pending bits meet the next byte.
        buffer &= (1u << pending) - 1;
    }
    return characters;
}

SecureBytes decode(std::string_view dataCharacters) {
    SecureBytes bytes(dataCharacters.size() * 5 / 8);
    std::size_t written = 0;
    std::uint32_t buffer = 0;
    unsigned pending = 0;
    for (const char c : dataCharacters) {
        buffer = (buffer << 5) | valueOf(c);
        pending += 5;
        // One test is enough where encode loops: at most 7 pending bits plus 5 new ones make 12,
        // never two whole bytes.
        if (pending >= 8) {
            pending -= 8;
            bytes.data()[written++] = static_cast<std::uint8_t>((buffer >> pending) & 0xFF);
        }
        buffer &= (1u << pending) - 1;
    }
    return bytes;
}

// Authenticates the symbols as text, not the raw bytes, with a fixed label as the key, so it
// catches typing mistakes and proves nothing about origin. The first 24 bits of the code are
// shifted left once to fill five symbols: a value of 1 becomes 2 and prints as "00002".
std::string checksum(std::string_view dataCharacters) {
    const auto code = HMACSHA256::authenticationCode(
        std::span(reinterpret_cast<const std::uint8_t*>(dataCharacters.data()),
                  dataCharacters.size()),
        CryptoInfo::bytes(CryptoInfo::recoveryChecksum));
    const std::uint32_t value =
        (std::uint32_t{code[0]} << 16) | (std::uint32_t{code[1]} << 8) | code[2];
    const std::uint32_t shifted = value << 1;
    std::string check;
    for (const unsigned shift : {20u, 15u, 10u, 5u, 0u})
        check += alphabet[(shifted >> shift) & 31];
    return check;
}

// Puts dashes between groups only, never at the end; 45 symbols gain 8 dashes and become 53
// characters.
std::string group(std::string_view characters) {
    std::string grouped;
    for (std::size_t start = 0; start < characters.size(); start += kGroupLength) {
        if (start > 0) grouped += '-';
        grouped += characters.substr(start, kGroupLength);
    }
    return grouped;
}

}  // namespace RecoveryKeyCodec

}  // namespace

RecoveryKeyError RecoveryKeyError::wrongLength(std::size_t expected, std::size_t got) {
    RecoveryKeyError error(Kind::wrongLength);
    error.expected = expected;
    error.got = got;
    error.description_ =
        "wrongLength(expected: " + std::to_string(expected) + ", got: " + std::to_string(got) + ")";
    return error;
}

RecoveryKeyError RecoveryKeyError::invalidCharacter(std::string character, std::size_t atIndex) {
    RecoveryKeyError error(Kind::invalidCharacter);
    error.character = std::move(character);
    error.atIndex = atIndex;
    error.description_ = "invalidCharacter(atIndex: " + std::to_string(atIndex) + ")";
    return error;
}

RecoveryKeyError RecoveryKeyError::checksumMismatch() {
    RecoveryKeyError error(Kind::checksumMismatch);
    error.description_ = "checksumMismatch";
    return error;
}

RecoveryKey RecoveryKey::generate() {
    SecureBytes bytes(kRawByteCount);
    SecureRandom::fill(bytes.mutableSpan());
    return RecoveryKey(std::move(bytes));
}

RecoveryKey::RecoveryKey(std::string_view parsing) {
    const std::string characters = RecoveryKeyCodec::clean(parsing);
    if (characters.size() != kCharacterCount) {
        throw RecoveryKeyError::wrongLength(kCharacterCount, characters.size());
    }
    const std::string_view data = std::string_view(characters).substr(0, kDataCharacterCount);
    const std::string_view check = std::string_view(characters).substr(kDataCharacterCount);
    // Both sides are in normalized form, so a lower-case o typed for a zero has already been put
    // right and still matches.
    if (RecoveryKeyCodec::checksum(data) != check) throw RecoveryKeyError::checksumMismatch();
    rawBytes_ = RecoveryKeyCodec::decode(data);
}

std::string RecoveryKey::formatted() const {
    const std::string data = RecoveryKeyCodec::encode(rawBytes_.span());
    return RecoveryKeyCodec::group(data + RecoveryKeyCodec::checksum(data));
}

}  // namespace tandrel
