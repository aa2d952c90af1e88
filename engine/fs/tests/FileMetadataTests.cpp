/*
 * Checks the value side of a file's metadata record: how raw mode bits become a type, the order of
 * the types, what equality compares and how nested values behave in hash sets. The cases build
 * their values in place and touch no file. The equality test changes one field per copy of a base
 * record, so a failure points at the field the comparison missed.
 */
#include "engine/fs/FileMetadata.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tandrel::fileMetadataTests {
namespace {

using Type = FileMetadata::FileType;

TEST(FileMetadata, RawModesMapToTheSevenTypes) {
    // The file type sits in the top four bits: 0104755 is still regular despite its set-user-ID
    // bit, while 0160000 and 0 match no type.
    const struct {
        std::uint16_t mode;
        std::optional<Type> type;
    } cases[] = {
        {0100644, Type::regular},     {0040755, Type::directory},
        {0120755, Type::symlink},     {0010644, Type::fifo},
        {0140755, Type::socket},      {0020644, Type::characterDevice},
        {0060644, Type::blockDevice}, {0104755, Type::regular},
        {0160000, std::nullopt},      {0, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileMetadata::fileTypeFrom(c.mode), c.type) << std::oct << c.mode;
}

TEST(FileMetadata, TypesKeepTheirStoredOrder) {
    ASSERT_EQ(std::size(FileMetadata::allFileTypes), 7u);
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(static_cast<std::size_t>(FileMetadata::allFileTypes[i]), i);
}

TEST(FileMetadata, EqualityCoversEveryFieldIncludingAccessTimeAndIdentity) {
    FileMetadata base;
    base.accessTime = FileMetadata::Timestamp{100, 5};
    base.identity = {1, 42};
    base.sparseRanges = std::vector<FileMetadata::SparseRange>{};
    EXPECT_EQ(base, base);

    auto later = base;
    later.accessTime = FileMetadata::Timestamp{101, 5};
    EXPECT_NE(base, later);
    auto moved = base;
    moved.identity.inode = 43;
    EXPECT_NE(base, moved);
    auto noHoleMap = base;
    noHoleMap.sparseRanges.reset();  // absent differs from "known not sparse"
    EXPECT_NE(base, noHoleMap);
    auto named = base;
    named.userName = "alice";
    EXPECT_NE(base, named);
}

TEST(FileMetadata, NestedValuesHash) {
    // The repeated {1, 2} collapses, but {2, 1} stays, because device and inode are not
    // interchangeable.
    const std::unordered_set<FileMetadata::HardLinkIdentity> identities{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(identities.size(), 2u);
    const std::unordered_set<FileMetadata::ExtendedAttribute> attributes{{"user.a", {1}},
                                                                         {"user.a", {2}}};
    EXPECT_EQ(attributes.size(), 2u);
}

}  // namespace
}  // namespace tandrel::fileMetadataTests
