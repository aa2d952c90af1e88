// tandrel-lzfse-decode SIZE: reads one LZFSE stream on standard input and writes the
// SIZE bytes it decodes to on standard output, with our own codec. Lets a reader of
// the published format that has no LZFSE decoder of its own open compressed blobs.
// Exits with 1 and a sentence on standard error when the stream is damaged or does
// not decode to exactly SIZE bytes, with 2 when it is called wrongly.

#include "crypto/BlobCompression.hpp"
#include "platform/compression/LZFSE.hpp"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

namespace {

int usage() {
    std::fputs("Usage: tandrel-lzfse-decode SIZE < stream > plaintext\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return usage();
    const std::string_view argument(argv[1]);
    std::uint64_t size = 0;
    const auto [end, error] =
        std::from_chars(argument.data(), argument.data() + argument.size(), size);
    if (error != std::errc() || end != argument.data() + argument.size()) return usage();
    if (size > tandrel::BlobCompression::maximumBlobBytes) {
        std::fputs("The size is larger than any blob a repository holds.\n", stderr);
        return 1;
    }

    std::vector<std::uint8_t> stream;
    std::uint8_t buffer[65536];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        stream.insert(stream.end(), buffer, buffer + count);
    if (std::ferror(stdin)) {
        std::fputs("The stream could not be read from standard input.\n", stderr);
        return 1;
    }

    std::vector<std::uint8_t> plaintext(static_cast<std::size_t>(size));
    if (!tandrel::LZFSE::decode(stream, plaintext)) {
        std::fputs("The stream is not an LZFSE stream of that many bytes.\n", stderr);
        return 1;
    }
    if (std::fwrite(plaintext.data(), 1, plaintext.size(), stdout) != plaintext.size() ||
        std::fflush(stdout) != 0) {
        std::fputs("The decoded bytes could not be written to standard output.\n", stderr);
        return 1;
    }
    return 0;
}
