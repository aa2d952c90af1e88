/*
 * Pins the value behaviour of the destination types and the way BlockingIO passes work along. The
 * type tests change one part at a time, to show that equality, and in places the hash, takes that
 * part into account. The last test runs small jobs through BlockingIO and looks at the thread, the
 * result and the exception that come back.
 */
#include "storage/BlockingIO.hpp"
#include "storage/Destination.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace tandrel::destinationTypesTests {
namespace {

TEST(CloudProvider, RawValuesMatchExactly) {
    EXPECT_EQ(CloudProviders::fromRawValue("dropbox"), CloudProvider::dropbox);
    EXPECT_EQ(CloudProviders::fromRawValue("Dropbox"), std::nullopt);
    EXPECT_EQ(CloudProviders::fromRawValue(""), std::nullopt);
    // Must stop the test when it fails, because the loop below indexes allCases up to 5. The names
    // stand in the order of allCases, so reordering either one breaks the pairs.
    ASSERT_EQ(CloudProviders::allCases.size(), 6u);
    const char* names[] = {"iCloudDrive", "protonDrive", "dropbox",
                           "oneDrive",    "googleDrive", "other"};
    for (std::size_t index = 0; index < 6; ++index) {
        EXPECT_EQ(CloudProviders::rawValue(CloudProviders::allCases[index]), names[index]);
        EXPECT_EQ(CloudProviders::fromRawValue(names[index]), CloudProviders::allCases[index]);
    }
}

TEST(DestinationKind, ComparesCaseAndProvider) {
    const auto dropbox = DestinationKind::cloudFolder(CloudProvider::dropbox);
    EXPECT_EQ(dropbox, DestinationKind::cloudFolder(CloudProvider::dropbox));
    EXPECT_NE(dropbox, DestinationKind::cloudFolder(CloudProvider::oneDrive));
    EXPECT_NE(dropbox, DestinationKind::localFolder());
    EXPECT_EQ(DestinationKind::localFolder().provider(), std::nullopt);
    // Six entries go in, but Dropbox is there twice, once through the variable and once built
    // anew. Equal kinds must hash alike for the set to drop one and hold 5.
    std::unordered_set<DestinationKind> kinds{
        DestinationKind::localFolder(),  DestinationKind::externalVolume(),
        DestinationKind::networkShare(), dropbox,
        DestinationKind::synthetic(),    DestinationKind::cloudFolder(CloudProvider::dropbox)};
    EXPECT_EQ(kinds.size(), 5u);
}

TEST(Availability, ComparesCaseAndTexts) {
    // A missing volume name and an empty one are different states.
    EXPECT_NE(Availability::notMounted(std::nullopt), Availability::notMounted(""));
    EXPECT_EQ(Availability::notMounted("Drive"), Availability::notMounted("Drive"));
    EXPECT_NE(Availability::unreachable("a"), Availability::unreachable("b"));
    EXPECT_NE(Availability::available(), Availability::permissionRequired());
}

TEST(DestinationCapabilities, LocalAPFSPreset) {
    const DestinationCapabilities expected{true, true, true, true, true, false, 1024, false};
    EXPECT_EQ(DestinationCapabilities::localAPFS, expected);
    DestinationCapabilities caseSensitive = expected;
    caseSensitive.caseSensitive = true;
    EXPECT_NE(DestinationCapabilities::localAPFS, caseSensitive);
    // Unequal values may share a hash in general; this checks that the case flag is mixed into it.
    EXPECT_NE(std::hash<DestinationCapabilities>{}(expected),
              std::hash<DestinationCapabilities>{}(caseSensitive));
}

// Each pair differs in one payload, or in the case alone, as ioFailed and writeFailed do with the
// same path and text. An unknown amount of free space is not equal to a known one, and two random
// ids keep otherwise equal unavailable errors apart.
TEST(DestinationError, EqualityTakesEveryPayload) {
    const RepoPath path = *RepoPath::make({"a", "b"});
    const DestinationID id(UUID::random());
    EXPECT_NE(DestinationError::outOfSpace(10, 5), DestinationError::outOfSpace(10, std::nullopt));
    EXPECT_EQ(DestinationError::outOfSpace(10, 5), DestinationError::outOfSpace(10, 5));
    EXPECT_EQ(DestinationError::notFound(path), DestinationError::notFound(path));
    EXPECT_NE(DestinationError::notFound(path), DestinationError::permissionDenied(path));
    EXPECT_NE(DestinationError::notFound(path), DestinationError::notFound(RepoPath()));
    EXPECT_EQ(DestinationError::unavailable(id, Availability::notMounted("X")),
              DestinationError::unavailable(id, Availability::notMounted("X")));
    EXPECT_NE(DestinationError::unavailable(id, Availability::notMounted("X")),
              DestinationError::unavailable(DestinationID(UUID::random()),
                                            Availability::notMounted("X")));
    EXPECT_NE(DestinationError::shortRead(path, 4, 2), DestinationError::shortRead(path, 4, 3));
    EXPECT_NE(DestinationError::ioFailed(path, "x"), DestinationError::writeFailed(path, "x"));
    EXPECT_EQ(DestinationError::interrupted(), DestinationError::interrupted());
    // The message joins the path's components with a slash and puts them in quotes.
    EXPECT_STREQ(DestinationError::pathTooLong(path, 1024).what(),
                 "pathTooLong(\"a/b\", limit: 1024)");
}

TEST(BlockingIO, RunsWorkAndPassesResultsAndErrors) {
    const auto caller = std::this_thread::get_id();
    EXPECT_EQ(BlockingIO::run([] { return 7; }), 7);
    // Work from an ordinary thread must leave that thread, or a slow call would hold up the
    // caller's other work.
    EXPECT_NE(BlockingIO::run([] { return std::this_thread::get_id(); }), caller);
    // The exception is thrown on the other thread and must reach the caller with its type kept.
    EXPECT_THROW(BlockingIO::run([]() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // Work handed in from the pool itself runs in place instead of waiting on itself.
    EXPECT_EQ(BlockingIO::run([] { return BlockingIO::run([] { return 8; }); }), 8);
}

}  // namespace
}  // namespace tandrel::destinationTypesTests
