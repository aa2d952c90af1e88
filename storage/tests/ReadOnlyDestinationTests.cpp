#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

namespace tandrel::readOnlyDestinationTests {
namespace {

using testing::bytesOf;
using testing::namesIn;
using testing::repoPath;
using Operation = FaultInjectingDestination::Operation;

class ReadOnly : public ::testing::Test {
protected:
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repo",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    std::shared_ptr<FaultInjectingDestination> counted =
        std::make_shared<FaultInjectingDestination>(local);
    ReadOnlyDestination destination{counted};
};

TEST_F(ReadOnly, RefusesWritesAndRemovalsWithoutTouchingTheStorage) {
    const RepoPath path = repoPath({"a", "b"});
    try {
        destination.openWrite(path);
        FAIL() << "a write was allowed";
    } catch (const ReadOnlyDestination::Error& error) {
        EXPECT_EQ(error, ReadOnlyDestination::Error::writeRefused(path));
        EXPECT_STREQ(error.what(),
                     "this backup was opened read only, so nothing can be written to a/b");
        EXPECT_EQ(error.errorDescription(), error.description());
    }
    try {
        destination.remove(path);
        FAIL() << "a removal was allowed";
    } catch (const ReadOnlyDestination::Error& error) {
        EXPECT_EQ(error, ReadOnlyDestination::Error::removeRefused(path));
        EXPECT_STREQ(error.what(), "this backup was opened read only, so a/b cannot be removed");
    }
    try {
        destination.setAsideAsLooked(path, repoPath({"a", "c"}), EntryLook{});
        FAIL() << "a setting aside was allowed";
    } catch (const ReadOnlyDestination::Error& error) {
        EXPECT_EQ(error, ReadOnlyDestination::Error::removeRefused(path));
    }
    EXPECT_EQ(counted->callCount(Operation::openWrite), 0u);
    EXPECT_EQ(counted->callCount(Operation::remove), 0u);
    EXPECT_EQ(namesIn(folder / "repo"), std::vector<std::string>{"tmp"});
    EXPECT_EQ(namesIn(folder / "repo/tmp"), std::vector<std::string>{});
}

TEST_F(ReadOnly, ForwardsEverythingElseUnchanged) {
    auto writer = local->openWrite(repoPath({"config"}));
    writer->write(bytesOf("settings"));
    writer->commit();
    EXPECT_EQ(destination.id(), local->id());
    EXPECT_EQ(destination.kind(), local->kind());
    EXPECT_EQ(destination.capabilities(), local->capabilities());
    EXPECT_EQ(destination.availability(), local->availability());
    EXPECT_TRUE(destination.exists(repoPath({"config"})));
    EXPECT_EQ(destination.size(repoPath({"config"})), 8);
    EXPECT_EQ(destination.read(repoPath({"config"}), ByteRange{1, 4}), bytesOf("ett"));
    EXPECT_EQ(destination.list(repoPath({"tmp"})), std::vector<RepoPath>{});
    EXPECT_TRUE(destination.freeSpace().has_value());
    try {
        destination.read(repoPath({"missing"}), std::nullopt);
        FAIL() << "a missing file was read";
    } catch (const DestinationError& error) {
        EXPECT_EQ(error, DestinationError::notFound(repoPath({"missing"})));
    }
    EXPECT_EQ(counted->callCount(Operation::read), 2u);
}

TEST(ReadOnlyError, EqualOnlyWithTheSameCaseAndPath) {
    const RepoPath ab = repoPath({"a", "b"});
    EXPECT_EQ(ReadOnlyDestination::Error::writeRefused(ab),
              ReadOnlyDestination::Error::writeRefused(ab));
    EXPECT_NE(ReadOnlyDestination::Error::writeRefused(ab),
              ReadOnlyDestination::Error::removeRefused(ab));
    EXPECT_NE(ReadOnlyDestination::Error::writeRefused(ab),
              ReadOnlyDestination::Error::writeRefused(repoPath({"a", "c"})));
}

}  // namespace
}  // namespace tandrel::readOnlyDestinationTests
