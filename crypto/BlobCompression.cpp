/*
 * Packs a plaintext behind a short header, as an LZFSE stream or unchanged, and reads such bodies
 * back. compressInto() makes the choice for both compress() and wrapInto(): by size first, then by
 * a trial on a sample for large inputs, and last by the real result. Reading goes through
 * unwrapInto(), which checks the header before decompressInto() produces any bytes and then
 * compares their number with the declared length. No state is kept between calls.
 */
#include "crypto/BlobCompression.hpp"

#include "platform/compression/LZFSE.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tandrel::BlobCompression {

namespace {

constexpr std::size_t sampleSlices = 128;
constexpr std::size_t sampleSliceBytes = 512;
// 65,536 bytes, a quarter of smallestWorthSampling, so the slices of a sampled input cannot
// overlap.
constexpr std::size_t sampleBytes = sampleSlices * sampleSliceBytes;
// Lower than worthwhileSaving, so a borderline sample still gets a full attempt and the real
// result decides.
constexpr double worthwhileSampleSaving = 0.05;

std::size_t lzfseEncode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    return LZFSE::encode(input, output);
}

// 128 slices of 512 bytes, each from the middle of its 128th of the input.
std::vector<std::uint8_t> spreadSample(std::span<const std::uint8_t> plaintext) {
    std::vector<std::uint8_t> sample(sampleBytes);
    // The input must hold at least sampleBytes, or `stride - sampleSliceBytes` below would wrap
    // around. Rounding down leaves up to 127 bytes at the end outside every stride.
    const std::size_t stride = plaintext.size() / sampleSlices;
    for (std::size_t i = 0; i < sampleSlices; ++i) {
        // For 262,144 bytes the stride is 2048 and the offset 768: slices start at 768, 2816 and
        // so on, the last at 260,864.
        const std::size_t start = i * stride + (stride - sampleSliceBytes) / 2;
        std::memcpy(sample.data() + i * sampleSliceBytes, plaintext.data() + start,
                    sampleSliceBytes);
    }
    return sample;
}

// Whether compressing `original` bytes into `compressed` saves at least `fraction` of
// them. Compared on whole numbers (thousandths of the size), because a division in
// double precision misses exact thresholds: 1 - 900/1000 comes out below 0.1.
bool savesAtLeast(std::size_t compressed, std::size_t original, double fraction) {
    // Rounding turns 0.1 into 900 and 0.05 into 950, whatever the small error in the subtraction.
    const auto keptThousandths =
        static_cast<std::uint64_t>(std::llround((1.0 - fraction) * 1000.0));
    // 1000 bytes compressed to 900 just pass, as 900,000 <= 900,000; 901 do not.
    return std::uint64_t{compressed} * 1000 <= std::uint64_t{original} * keptThousandths;
}

bool sampleSavesEnough(std::span<const std::uint8_t> plaintext, const Encoder& encoder) {
    const auto sample = spreadSample(plaintext);
    std::vector<std::uint8_t> space(sampleBytes);
    const std::size_t written = encoder(sample, space);
    // 0 means the stream did not fit, not a perfect saving. Of 65,536 sample bytes, at most 62,259
    // may remain.
    return written != 0 && savesAtLeast(written, sampleBytes, worthwhileSampleSaving);
}

// Chooses the method and, for `lzfse`, writes the stream into `space` (exactly the
// plaintext's size); returns the stream's size, or nothing for `none`.
std::optional<std::size_t> compressInto(std::span<const std::uint8_t> plaintext,
                                        std::span<std::uint8_t> space, const Encoder& encoder) {
    const std::size_t n = plaintext.size();
    if (n < smallestWorthTrying) return std::nullopt;
    // The sample spares large incompressible inputs a full encoding.
    if (n >= smallestWorthSampling && !sampleSavesEnough(plaintext, encoder)) return std::nullopt;
    // wrapInto() may pass more room than the plaintext's size; the cut keeps the encoder to the
    // same limit for both callers.
    const std::size_t written = encoder(plaintext, space.first(n));
    if (written == 0 || written > n) return std::nullopt;
    if (savesAtLeast(written, n, worthwhileSaving)) return written;
    return std::nullopt;
}

void writeHeader(std::uint8_t* out, Method method, std::uint64_t length) {
    out[0] = static_cast<std::uint8_t>(method);
    // Lowest byte first, whatever the machine's byte order: a length of 1000 (0x3E8) is written as
    // E8 03 and six zero bytes.
    for (int i = 0; i < 8; ++i)
        out[1 + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

}  // namespace

std::string_view name(Method method) {
    switch (method) {
        case Method::none:
            return "stored";
        case Method::lzfse:
            return "LZFSE";
    }
    return "";
}

std::optional<Method> method(std::uint8_t rawValue) {
    // A method missing from allMethods is reported as unknown when a body is read, even if it has
    // an enumerator.
    for (const Method m : allMethods) {
        if (static_cast<std::uint8_t>(m) == rawValue) return m;
    }
    return std::nullopt;
}

Error Error::unknownMethod(std::uint8_t methodByte) {
    return Error(Kind::unknownMethod, methodByte);
}
Error Error::couldNotDecompress() {
    // The byte is fixed at 0 so that two of these errors compare equal.
    return Error(Kind::couldNotDecompress, 0);
}

const char* Error::what() const noexcept {
    return kind_ == Kind::unknownMethod ? "blob body names an unknown compression method"
                                        : "blob body could not be decompressed";
}

Compressed compress(std::span<const std::uint8_t> plaintext) {
    return compress(plaintext, lzfseEncode);
}

Compressed compress(std::span<const std::uint8_t> plaintext, const Encoder& encoder) {
    // Spares small inputs a buffer that compressInto() would leave unused.
    if (plaintext.size() >= smallestWorthTrying) {
        std::vector<std::uint8_t> space(plaintext.size());
        if (const auto written = compressInto(plaintext, space, encoder)) {
            space.resize(*written);
            return {Method::lzfse, std::move(space)};
        }
    }
    return {Method::none, std::vector<std::uint8_t>(plaintext.begin(), plaintext.end())};
}

std::vector<std::uint8_t> wrap(std::span<const std::uint8_t> plaintext) {
    // Sized for the worst case, then cut to what was written.
    std::vector<std::uint8_t> body(maximumBodyBytes(plaintext.size()));
    body.resize(wrapInto(plaintext, body));
    return body;
}

std::size_t wrapInto(std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> space) {
    // The stream goes straight behind the header; the plaintext replaces it when
    // compression does not pay.
    const auto written = compressInto(plaintext, space.subspan(headerSize), lzfseEncode);
    if (written) {
        // The header records the plaintext's length, not the stream's; reading needs it to size
        // the output.
        writeHeader(space.data(), Method::lzfse, plaintext.size());
        return headerSize + *written;
    }
    writeHeader(space.data(), Method::none, plaintext.size());
    if (!plaintext.empty())
        std::memcpy(space.data() + headerSize, plaintext.data(), plaintext.size());
    return headerSize + plaintext.size();
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> payload, Method method,
                                     std::uint64_t expectedSize) {
    std::vector<std::uint8_t> plaintext;
    decompressInto(payload, method, expectedSize, plaintext);
    return plaintext;
}

void decompressInto(std::span<const std::uint8_t> payload, Method method,
                    std::uint64_t expectedSize, std::vector<std::uint8_t>& plaintext) {
    // `expectedSize` is not looked at for stored payloads; unwrapInto() compares the sizes
    // afterwards.
    if (method == Method::none) {
        plaintext.assign(payload.begin(), payload.end());
        return;
    }
    plaintext.clear();
    // An empty payload gives an empty plaintext, which unwrapInto() accepts only if the header
    // declares length 0.
    if (payload.empty()) return;
    // The declared length bounds the output space; nothing larger is ever allocated.
    // It must also be what the stream's own blocks claim, and they cannot claim more
    // than their bytes can produce: a short body cannot make a large allocation.
    if (expectedSize == 0 || expectedSize > maximumBlobBytes) throw Error::couldNotDecompress();
    if (LZFSE::declaredSize(payload) != expectedSize) throw Error::couldNotDecompress();
    plaintext.resize(static_cast<std::size_t>(expectedSize));
    if (!LZFSE::decode(payload, plaintext)) {
        // The buffer already has its full size and may be partly written, so it must not reach the
        // caller.
        plaintext.clear();
        throw Error::couldNotDecompress();
    }
}

std::vector<std::uint8_t> unwrap(std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> plaintext;
    unwrapInto(body, plaintext);
    return plaintext;
}

void unwrapInto(std::span<const std::uint8_t> body, std::vector<std::uint8_t>& plaintext) {
    plaintext.clear();
    // Even an empty plaintext has a 9-byte body, so anything shorter is damaged.
    if (body.size() < headerSize) throw Error::couldNotDecompress();
    const auto chosen = method(body[0]);
    if (!chosen) throw Error::unknownMethod(body[0]);
    std::uint64_t length = 0;
    // Each byte is widened to 64 bits before the shift, which goes up to 56 and would overrun an
    // int.
    for (int i = 0; i < 8; ++i)
        length |= static_cast<std::uint64_t>(body[1 + static_cast<std::size_t>(i)]) << (8 * i);
    if (length > maximumBlobBytes) throw Error::couldNotDecompress();
    decompressInto(body.subspan(headerSize), *chosen, length, plaintext);
    // Catches a stored body that was cut or extended, such as one declaring 1000 bytes with 990
    // behind the header.
    if (plaintext.size() != length) {
        plaintext.clear();
        throw Error::couldNotDecompress();
    }
}

}  // namespace tandrel::BlobCompression
