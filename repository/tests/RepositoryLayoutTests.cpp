/*
 * Pins the repository's on-disk names and numeric constants by comparing each path, component by
 * component, with names spelled out in the tests. A renamed folder or suffix therefore fails here
 * even when the code that writes and the code that reads still agree with each other. The tests
 * only build paths and values in memory and create no repository.
 */
#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::repositoryLayoutTests {
namespace {

using Components = std::vector<std::string>;

// The parse result is dereferenced unchecked, so the text must be a well-formed UUID.
UUID uuid(std::string_view text) {
    return *UUID::fromString(text);
}

TEST(RepositoryLayout, FixedPaths) {
    // The pair holds its path by reference, so each accessor has to return an object that outlives
    // this table.
    const std::pair<const RepoPath&, Components> cases[] = {
        {RepositoryLayout::configFile(), {"tandrel.repo"}},
        {RepositoryLayout::readMe(), {"Read Me First.txt"}},
        {RepositoryLayout::formatDoc(), {"Repository Format.md"}},
        {RepositoryLayout::lockFile(), {"writing.lock"}},
        {RepositoryLayout::head(), {"refs", "head"}},
        {RepositoryLayout::retentionSetting(), {"refs", "retention"}},
        {RepositoryLayout::packsDirectory(), {"packs"}},
        {RepositoryLayout::indexDirectory(), {"index"}},
        {RepositoryLayout::snapshotsDirectory(), {"snapshots"}},
        {RepositoryLayout::keysDirectory(), {"keys"}},
        {RepositoryLayout::replicasDirectory(), {"replicas"}},
        {RepositoryLayout::gcDirectory(), {"gc"}},
        {RepositoryLayout::holdsDirectory(), {"holds"}},
        {RepositoryLayout::tmpDirectory(), {"tmp"}},
    };
    for (const auto& [path, components] : cases)
        EXPECT_EQ(path.components(), components);
}

TEST(RepositoryLayout, PackLiesInTheFolderOfItsFirstTwoHexDigits) {
    // Value-initialised to zero, so only the three bytes set below differ. The name is then 4 + 58
    // + 2 = 64 digits for 32 bytes, and the 0x01 byte shows that leading zeros are kept.
    PackID::Bytes bytes{};
    bytes[0] = 0xAB;
    bytes[1] = 0x01;
    bytes[31] = 0xFF;
    const RepoPath path = RepositoryLayout::pack(PackID(bytes));
    const std::string hex = "ab01" + std::string(58, '0') + "ff";
    EXPECT_EQ(path.components(), (Components{"packs", "ab", hex + ".pack"}));
    EXPECT_EQ(path.components()[1], path.components()[2].substr(0, 2));
}

TEST(RepositoryLayout, IdentifierPathsUseLowerCaseUUIDDigitsWithoutHyphens) {
    // Upper case with hyphens on purpose: an identifier passed through unchanged would not match.
    const UUID id = uuid("1B4E28BA-2FA1-11D2-883F-0016D3CCA427");
    const std::string u = "1b4e28ba2fa111d2883f0016d3cca427";
    EXPECT_EQ(RepositoryLayout::uuidText(id), u);
    EXPECT_EQ(RepositoryLayout::snapshot(SnapshotID(id)).components(),
              (Components{"snapshots", u + ".snap"}));
    EXPECT_EQ(RepositoryLayout::index(id).components(), (Components{"index", u + ".idx"}));
    EXPECT_EQ(RepositoryLayout::hold(HoldID(id)).components(), (Components{"holds", u + ".hold"}));
    EXPECT_EQ(RepositoryLayout::gcMark(id).components(), (Components{"gc", u + ".mark"}));
    EXPECT_EQ(RepositoryLayout::replicaState(DestinationID(id)).components(),
              (Components{"replicas", u + ".state"}));
}

TEST(RepositoryLayout, OnlyAWellFormedKeyIDBecomesAPath) {
    const std::string keyID = "0123456789abcdef0123456789abcdef";
    // Asserted rather than expected, because the next line dereferences the result.
    ASSERT_TRUE(RepositoryLayout::key(keyID));
    EXPECT_EQ(RepositoryLayout::key(keyID)->components(), (Components{"keys", keyID + ".key"}));
    // Wrong lengths are 0, 31 and 33 characters. The upper-case, "g" and embedded NUL cases have
    // the right length of 32, so only a check of every character turns them away.
    for (const std::string& bad :
         {std::string("a/b"), std::string(".."), std::string(),
          std::string("0123456789ABCDEF0123456789abcdef"), keyID.substr(1), keyID + "0",
          std::string(31, '0') + "g",
          std::string(16, '0') + std::string(1, '\0') + std::string(15, '0')}) {
        EXPECT_FALSE(RepositoryLayout::key(bad)) << bad;
    }
}

TEST(RepositoryFormat, ConstantsAgreeWithOneAnother) {
    EXPECT_EQ(RepositoryFormat::supportedVersions, (ClosedRange{1, 2}));
    EXPECT_TRUE(RepositoryFormat::supportedVersions.contains(RepositoryFormat::version));
    // 64 MiB, a quarter of the 256 MiB maximum below.
    EXPECT_EQ(RepositoryFormat::packTargetBytes, 67108864);
    EXPECT_EQ(RepositoryFormat::packMaximumBytes, 268435456);
    // Header and trailer sizes are tied to the lengths of their magics, so changing a magic
    // without its size fails here.
    EXPECT_EQ(RepositoryFormat::PackFile::headerBytes,
              static_cast<std::int64_t>(RepositoryFormat::PackFile::magic.size()) + 4);
    EXPECT_EQ(RepositoryFormat::PackFile::trailerBytes,
              4 + static_cast<std::int64_t>(RepositoryFormat::PackFile::endMagic.size()) + 1);
}

}  // namespace
}  // namespace tandrel::repositoryLayoutTests
