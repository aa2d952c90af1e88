/*
 * Checks which byte strings are accepted as a single path component, how an accepted name is kept
 * and shown, and how refusals read to the user. A refused name never becomes an object: the
 * constructor throws a PathSafetyViolation whose kind tells the reason. Names are treated as
 * bytes, so text that is not UTF-8 is accepted and repaired only for display.
 */
#include "restore/SafeName.hpp"

#include "restore/PathSafetyViolation.hpp"

#include <gtest/gtest.h>

namespace tandrel::safeNameTests {
namespace {

using Kind = PathSafetyViolation::Kind;

// Gives the kind of refusal, or nothing when the name was accepted. The length travels with the
// bytes, so a NUL inside the name reaches the constructor.
std::optional<Kind> refusal(std::string_view bytes) {
    try {
        SafeName name(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return std::nullopt;
    } catch (const PathSafetyViolation& violation) {
        return violation.kind();
    }
}

TEST(SafeName, RefusesEveryNameThatIsNotOneComponent) {
    // Some rows break two rules and fix which one is reported: a leading slash wins over a NUL,
    // and a NUL wins over a slash further in. Names with a NUL need an explicit length, since a
    // plain literal would end there.
    const struct {
        std::string bytes;
        std::optional<Kind> expected;
    } cases[] = {
        {"", Kind::emptyName},
        {".", Kind::reservedName},
        {"..", Kind::reservedName},
        {"/x", Kind::absolutePath},
        {"/", Kind::absolutePath},
        {std::string("a\0b", 3), Kind::nulByteInName},
        {std::string("/\0", 2), Kind::absolutePath},
        {std::string("a/\0", 3), Kind::nulByteInName},
        {"a/b", Kind::pathSeparatorInName},
        {"...", std::nullopt},
        {".a", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {"name with spaces", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.bytes), c.expected) << c.bytes;
}

TEST(SafeName, KeepsItsBytesAndDescribesThemAsRepairedText) {
    const SafeName name(std::string_view("a\xff"));
    EXPECT_EQ(name.raw(), "a\xff");
    // The byte 0xFF cannot occur in UTF-8, so it is shown as U+FFFD, encoded as EF BF BD, while
    // `raw` keeps the original byte for use on disk.
    EXPECT_EQ(name.description(), "a\xEF\xBF\xBD");
    EXPECT_EQ(SafeName(std::string_view("x")), SafeName(std::string_view("x")));
    // Distinct names may share a hash in general; this pair shows that the hash depends on the
    // bytes.
    EXPECT_NE(std::hash<SafeName>{}(SafeName(std::string_view("x"))),
              std::hash<SafeName>{}(SafeName(std::string_view("y"))));
}

TEST(PathSafetyViolation, ReadsAsTheUsersSentences) {
    EXPECT_EQ(PathSafetyViolation::tooManyComponents(512).description(),
              "This entry is nested deeper than 512 levels, which is refused as a safety limit.");
    EXPECT_EQ(
        PathSafetyViolation::reservedName("..").description(),
        "An entry name in this backup is \"..\", which is reserved and refused as a filename.");
    EXPECT_EQ(PathSafetyViolation::symlinkComponent("docs", 1).description(),
              "The entry \"docs\" at depth 1 is a symlink. Restoring through a symlink is refused, "
              "because a planted "
              "symlink could redirect the restore outside the folder you chose.");
    // The backup's name comes first and the disk's second; swapped, the sentence would blame the
    // wrong one.
    EXPECT_EQ(PathSafetyViolation::nameFoldsOnThisVolume("README", "readme").description(),
              "This backup contains \"README\", but the disk you are restoring to already has "
              "\"readme\" and treats "
              "the two names as the same file. Restore to a case-sensitive disk to get both.");
    EXPECT_EQ(
        PathSafetyViolation::ioFailure("a", "linkat", "No space left on device").description(),
        "Restoring \"a\" failed during linkat: No space left on device.");
    // `what` gives the same kind of sentence as `description`, so a handler for standard
    // exceptions can show it too.
    EXPECT_STREQ(PathSafetyViolation::emptyName().what(),
                 "An entry name in this backup is empty, which is not a valid filename.");
}

}  // namespace
}  // namespace tandrel::safeNameTests
