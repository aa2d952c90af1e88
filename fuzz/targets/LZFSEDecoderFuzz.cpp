// LZFSE streams: the size their blocks claim, and decoding into exactly that size.
#include "fuzz/targets/FuzzCheck.hpp"
#include "platform/compression/LZFSE.hpp"

#include <vector>

namespace {
// Larger claims are judged by the claim alone; the fuzzer's memory stays small.
constexpr std::uint64_t largestDecoded = std::uint64_t{16} << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const std::span<const std::uint8_t> stream(data, size);
    const auto declared = LZFSE::declaredSize(stream);
    if (!declared) {
        // A stream whose blocks claim nothing sound decodes at no size.
        for (const std::size_t tried : {std::size_t{0}, size, 4 * size}) {
            std::vector<std::uint8_t> output(tried);
            fuzz::check(!LZFSE::decode(stream, output), "a stream without a size decodes");
        }
        return 0;
    }
    if (*declared > largestDecoded) return 0;
    std::vector<std::uint8_t> output(static_cast<std::size_t>(*declared));
    if (!LZFSE::decode(stream, output)) return 0;
    std::vector<std::uint8_t> longer(output.size() + 1);
    fuzz::check(!LZFSE::decode(stream, longer), "a stream decodes at two sizes");
    // What decodes is encoded again and read back unchanged.
    std::vector<std::uint8_t> again(2 * output.size() + 4096);
    const std::size_t written = LZFSE::encode(output, again);
    fuzz::check(written != 0, "decoded bytes do not encode");
    again.resize(written);
    fuzz::check(LZFSE::declaredSize(again) == output.size(), "our stream claims another size");
    std::vector<std::uint8_t> back(output.size());
    fuzz::check(LZFSE::decode(again, back) && back == output, "our stream reads back otherwise");
    return 0;
}
