/*
 * Checks how a file's name and size decide whether it can be previewed, and what the user reads
 * when it cannot. The first step yields a kind, which carries a description of the file type when
 * it cannot be shown; the second turns that kind, the name and the size into a sentence, or into
 * nothing if a preview is possible.
 */
#include "core/model/FilePreview.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::filePreviewTests {
namespace {

using Kind = FilePreview::Kind;

TEST(FilePreview, KindByExtensionAndSize) {
    struct Case {
        std::string name;
        std::uint64_t size;
        Kind kind;
    };
    // Text is allowed up to and including 2,000,000 bytes. An unshowable type is reported as such
    // whatever its size, as the 99 GB video shows. Only the last extension counts, and only ASCII
    // letters are lowered, so the capital É stays.
    const std::vector<Case> cases = {
        {"IMG_0001.JPG", 1000, Kind::image()},
        {"notes.txt", 2'000'000, Kind::text()},
        {"notes.txt", 2'000'001, Kind::tooBig()},
        {"scan.png", 5'000'000, Kind::tooBig()},
        {"main.swift", 0, Kind::text()},
        {"report.pdf", 10, Kind::notShowable(".pdf")},
        {"REPORT.PDF", 10, Kind::notShowable(".pdf")},
        {"photos.tar.gz", 10, Kind::notShowable(".gz")},
        {"video.MOV", 99'000'000'000, Kind::notShowable(".mov")},
        {"Makefile", 10, Kind::notShowable("a file with no extension")},
        {"trailing.", 10, Kind::notShowable("a file with no extension")},
        {"bad\xFF.d\xC3\x89", 10, Kind::notShowable(".d\xC3\x89")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilePreview::kind(c.name, c.size), c.kind) << c.name << " " << c.size;

    EXPECT_EQ(FilePreview::textExtensions().size(), 34u);
    EXPECT_EQ(FilePreview::imageExtensions().size(), 10u);
    // The two sets must not overlap, or an extension would have two possible kinds.
    EXPECT_TRUE(std::none_of(
        FilePreview::imageExtensions().begin(), FilePreview::imageExtensions().end(),
        [](const std::string& e) { return FilePreview::textExtensions().contains(e); }));
}

TEST(FilePreview, Sentences) {
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(FilePreview::sentence(Kind::text(), "a.txt", 1), std::nullopt);
    EXPECT_EQ(FilePreview::sentence(Kind::image(), "a.png", 1), std::nullopt);
    // The kind supplies the words after "is a", here ".pdf file".
    EXPECT_EQ(FilePreview::sentence(FilePreview::kind("report.pdf", 10), "report.pdf", 10),
              "Tandrel can show text and pictures here, and report.pdf is a .pdf file. Get it "
              "back to open it in whatever made it.");
    EXPECT_EQ(FilePreview::sentence(FilePreview::kind("Makefile", 10), "Makefile", 10),
              "Tandrel can show text and pictures here, and Makefile is a file with no extension. "
              "Get it back to open it in whatever made it.");
    EXPECT_EQ(FilePreview::sentence(Kind::tooBig(), "scan.png", 5'000'000),
              "scan.png is 5 MB, which is more than a glance. Get it back to open it.");
    EXPECT_EQ(FilePreview::sentence(Kind::tooBig(), "empty.png", 0),
              "empty.png is nothing, which is more than a glance. Get it back to open it.");
}

}  // namespace
}  // namespace tandrel::filePreviewTests
