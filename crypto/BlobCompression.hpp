#pragma once
// The body a blob's plaintext becomes before it is sealed: a 9-byte header (method
// byte, plaintext length as UInt64 little-endian) followed by the plaintext itself
// or its LZFSE stream. Compression is tried only where it is likely to pay: small
// inputs never, large inputs only when a spread-out sample compresses, and the result
// is kept only when it saves at least a tenth. Stateless; safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::BlobCompression {

inline constexpr std::size_t smallestWorthTrying = 1024;
inline constexpr std::size_t smallestWorthSampling = 262144;
inline constexpr double worthwhileSaving = 0.1;
inline constexpr std::size_t headerSize = 9;
inline constexpr std::uint64_t maximumBlobBytes = 268435456;

enum class Method : std::uint8_t { none = 0, lzfse = 1 };
inline constexpr std::array<Method, 2> allMethods = {Method::none, Method::lzfse};

// "stored" or "LZFSE".
std::string_view name(Method method);
// The method with this raw value; nothing for any other value.
std::optional<Method> method(std::uint8_t rawValue);

class Error : public std::exception {
public:
    enum class Kind { unknownMethod, couldNotDecompress };

    static Error unknownMethod(std::uint8_t methodByte);
    static Error couldNotDecompress();

    Kind kind() const { return kind_; }
    std::uint8_t methodByte() const { return methodByte_; }  // unknownMethod
    friend bool operator==(const Error& a, const Error& b) {
        return a.kind_ == b.kind_ && a.methodByte_ == b.methodByte_;
    }
    // Technical detail only; the error has no sentence of its own.
    const char* what() const noexcept override;

private:
    Error(Kind kind, std::uint8_t methodByte) : kind_(kind), methodByte_(methodByte) {}
    Kind kind_;
    std::uint8_t methodByte_ = 0;
};

struct Compressed {
    Method method = Method::none;
    std::vector<std::uint8_t> bytes;
};

// One encode call of the codec: compresses the input into the output space and
// returns the bytes written, 0 when the stream does not fit. Tests hand in their own
// to count or steer the calls.
using Encoder = std::function<std::size_t(std::span<const std::uint8_t>, std::span<std::uint8_t>)>;

// Plaintext in, body out. Never fails.
std::vector<std::uint8_t> wrap(std::span<const std::uint8_t> plaintext);
// The most bytes the body of `plaintextSize` bytes can take.
constexpr std::size_t maximumBodyBytes(std::size_t plaintextSize) {
    return headerSize + plaintextSize;
}
// wrap() into `space` (at least maximumBodyBytes() of the plaintext, contents
// irrelevant); returns the body's size.
std::size_t wrapInto(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> space);
// Body in, plaintext out; throws Error.
std::vector<std::uint8_t> unwrap(std::span<const std::uint8_t> body);
// The same into `plaintext`, whose capacity a caller keeps across calls; on failure
// it holds nothing usable.
void unwrapInto(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& plaintext);

// `lzfse` with the compressed bytes, or `none` with the plaintext unchanged.
Compressed compress(std::span<const std::uint8_t> plaintext);
Compressed compress(std::span<const std::uint8_t> plaintext, const Encoder& encoder);
// Throws Error::couldNotDecompress.
std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> payload, Method method,
                                     std::uint64_t expectedSize);
// The same into `plaintext`, whose capacity a caller keeps across calls.
void decompressInto(std::span<const std::uint8_t> payload, Method method,
                    std::uint64_t expectedSize, std::vector<std::uint8_t>& plaintext);

}  // namespace tandrel::BlobCompression
