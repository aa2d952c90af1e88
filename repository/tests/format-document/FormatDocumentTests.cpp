// The published format document: every worked example in it is what the code writes
// from the fixed test repository, the document ships as the core's resource, and every
// new repository carries it. Run with TANDREL_PRINT_FORMAT_EXAMPLES=1 to print the
// examples as the document shows them.

#include "core/util/Hex.hpp"
#include "core/wording/DriveReadMe.hpp"
#include "crypto/BlobCompression.hpp"
#include "platform/compression/LZFSE.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ShellWord.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/tests/format-document/FormatExamples.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>

namespace tandrel::formatDocumentTests {
namespace {

using testing::FormatExamples::Example;

// A path that cannot be opened gives an empty string and no error, so callers that need the file
// test for emptiness. Binary mode keeps every byte as stored for the exact comparisons below.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string documentText() {
    return readFile(TANDREL_FORMAT_DOCUMENT);
}

// `kind` is what follows the opening fence on its line, so "```hex" gives "hex".
struct Block {
    std::string kind;
    std::string content;
};

// The fenced block after each "<!-- example: NAME -->" line, its content without the
// fences and without the last line feed.
std::map<std::string, Block> documentBlocks(const std::string& text,
                                            std::vector<std::string>& faults) {
    std::map<std::string, Block> blocks;
    std::istringstream lines(text);
    const std::string marker = "<!-- example: ";
    // Both loops read from the one stream: the inner loop uses up a block's lines, and this one
    // goes on after the closing fence.
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(marker)) continue;
        const std::size_t close = line.find(" -->");
        // In "<!-- example: blob-id -->" the marker takes 14 characters and `close` is 21, so the
        // name is the 7 characters from 14. Without " -->" the count becomes huge and the name
        // runs to the end of the line.
        const std::string name = line.substr(marker.size(), close - marker.size());
        std::string fence;
        // The fence has to be the very next line; even a blank line between marker and fence is a
        // fault.
        if (!std::getline(lines, fence) || !fence.starts_with("```")) {
            faults.push_back(name + ": no fenced block follows the marker");
            continue;
        }
        Block block{fence.substr(3), {}};
        bool closed = false;
        bool first = true;
        for (std::string inner; std::getline(lines, inner); first = false) {
            if (inner == "```") {
                closed = true;
                break;
            }
            // The line feed goes before each line but the first, which leaves none at the end.
            // Testing `first` instead of an empty `content` keeps the line feed after an empty
            // first line.
            block.content += (first ? "" : "\n") + inner;
        }
        if (!closed) faults.push_back(name + ": the block is not closed");
        if (!blocks.emplace(name, block).second) faults.push_back(name + ": shown twice");
    }
    return blocks;
}

// The bytes of a hex block: the two-digit tokens of each line before any "#".
std::optional<std::vector<std::uint8_t>> hexBytes(const std::string& content) {
    std::vector<std::uint8_t> bytes;
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream tokens(line.substr(0, line.find('#')));
        for (std::string token; tokens >> token;) {
            // A token of any length but two, such as "0a1b", rejects the whole block and not just
            // its line.
            const auto byte = token.size() == 2 ? Hex::decode(token) : std::nullopt;
            if (!byte) return std::nullopt;
            bytes.push_back((*byte)[0]);
        }
    }
    return bytes;
}

// Compares in both directions: an example without a block fails, and so does a block left over
// once all examples have taken theirs.
TEST(RepositoryFormatDocument, EveryWorkedExampleIsWhatTheCodeWrites) {
    const std::vector<Example> examples = testing::FormatExamples::all();
    // Printing comes before the document is read, so the examples can be had even while the
    // document is missing or out of date.
    if (std::getenv("TANDREL_PRINT_FORMAT_EXAMPLES")) {
        for (const Example& example : examples) {
            std::cout << "<!-- example: " << example.name << " -->\n```" << example.kind << "\n"
                      << testing::FormatExamples::rendered(example) << "\n```\n\n";
        }
    }
    const std::string text = documentText();
    ASSERT_FALSE(text.empty()) << "the document is missing: " << TANDREL_FORMAT_DOCUMENT;
    std::vector<std::string> faults;
    std::map<std::string, Block> blocks = documentBlocks(text, faults);
    for (const std::string& fault : faults)
        ADD_FAILURE() << fault;

    for (const Example& example : examples) {
        const auto found = blocks.find(example.name);
        if (found == blocks.end()) {
            ADD_FAILURE() << "the document does not show example " << example.name;
            continue;
        }
        // Copied because erasing the entry invalidates `found` and the block it refers to.
        const Block block = found->second;
        blocks.erase(found);
        EXPECT_EQ(block.kind, example.kind) << example.name;
        if (example.kind == "hex") {
            const auto shown = hexBytes(block.content);
            // Bytes are compared, not text, so spacing and line breaks may differ. An unreadable
            // block is an empty optional, which equals no byte sequence.
            EXPECT_TRUE(shown == testing::FormatExamples::joined(example.segments))
                << example.name << " should read:\n"
                << testing::FormatExamples::rendered(example);
        } else {
            EXPECT_TRUE(block.content == example.text) << example.name << " should read:\n"
                                                       << example.text;
        }
    }
    for (const auto& [name, block] : blocks)
        ADD_FAILURE() << "the document shows example " << name << ", which nothing checks";
}

// Holds three copies to the same text: the document in the source tree, the resource the core
// loads, and the file that `Repository::create` leaves in a new repository.
TEST(RepositoryFormatDocument, ShipsAsTheCoreResourceAndEveryNewRepositoryCarriesIt) {
    const std::string text = documentText();
    ASSERT_FALSE(text.empty());
    const auto shipped = DriveReadMe::formatDocument();
    ASSERT_TRUE(shipped.has_value()) << "the build's resource folder lacks the document";
    EXPECT_EQ(std::string(shipped->begin(), shipped->end()), text);

    TemporaryFolder folder;
    const auto location = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repository",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    const RepositoryID repositoryID = *RepositoryID::fromBytes(std::vector<std::uint8_t>(32, 0x20));
    const RepositoryKeys keys(SymmetricKey(std::vector<std::uint8_t>(32, 0x01)), repositoryID);
    Repository::create(location, keys, *DeviceID::fromBytes(std::vector<std::uint8_t>(16, 0x70)),
                       "1.0", std::nullopt, 2, Date::fromUnixTime(1767601800.25));
    EXPECT_EQ(readFile(folder / "repository/Repository Format.md"), text);
    EXPECT_FALSE(readFile(folder / "repository/Read Me First.txt").empty());
}

// `status` is the exit code, or -1 if the command did not exit normally.
struct DecoderRun {
    int status;
    std::string output;
};

// The decoder with `size` as its argument and `stream` on its standard input.
DecoderRun decode(const TemporaryFolder& folder, const std::string& size,
                  const std::vector<std::uint8_t>& stream) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the decoder opens the file.
    std::ofstream(folder / "stream", std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    // The paths are quoted for the shell, but `size` goes in as it is, so callers must pass a
    // plain word.
    const std::string command = tandrel::testing::shellWord(TANDREL_LZFSE_DECODE) + " " + size +
                                " < " + tandrel::testing::shellWord(folder / "stream") + " > " +
                                tandrel::testing::shellWord(folder / "plain") + " 2> " +
                                tandrel::testing::shellWord(folder / "errors");
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(folder / "plain")};
}

TEST(LZFSEDecodeProgram, DecodesOurStreamsAndRefusesDamagedOnes) {
    TemporaryFolder folder;
    // One LZVN block below 4096 bytes, LZFSE blocks above: both kinds of stream.
    for (const std::size_t size : {1200u, 300000u}) {
        std::vector<std::uint8_t> plaintext(size);
        // The text has 15 characters, and the remainder by 15 never reaches its closing null. Each
        // stretch of 4096 bytes shifts the characters by 0, 1 or 2, so the long input is not one
        // plain repetition.
        for (std::size_t i = 0; i < size; ++i)
            plaintext[i] = static_cast<std::uint8_t>("Tandrel backup "[i % 15] + (i / 4096) % 3);
        std::vector<std::uint8_t> stream(size);
        // The buffer is only as large as the plaintext, so the input has to compress into it; the
        // assertion below catches a result of zero.
        stream.resize(LZFSE::encode(plaintext, stream));
        ASSERT_GT(stream.size(), 0u);

        const DecoderRun good = decode(folder, std::to_string(size), stream);
        EXPECT_EQ(good.status, 0) << size;
        EXPECT_EQ(good.output, std::string(plaintext.begin(), plaintext.end())) << size;

        // The stream is intact here and only the stated size is one too high, which must also be
        // refused.
        EXPECT_EQ(decode(folder, std::to_string(size + 1), stream).status, 1) << size;
        // An LZFSE stream ends with a four-byte end marker, so this cut takes the marker and
        // leaves the blocks before it whole.
        std::vector<std::uint8_t> cut(stream.begin(), stream.end() - 4);
        EXPECT_EQ(decode(folder, std::to_string(size), cut).status, 1) << size;
    }
    // An argument that is no number exits with 2, apart from the 1 for a stream that does not
    // decode to the stated size.
    EXPECT_EQ(decode(folder, "many", {}).status, 2);
    EXPECT_EQ(decode(folder, "0", {}).status, 1) << "an empty input is no stream";
}

}  // namespace
}  // namespace tandrel::formatDocumentTests
