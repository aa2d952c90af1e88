/*
 * Wraps a real local folder in a FaultInjectingDestination and checks the faults it adds. Calls
 * are counted for each operation, starting at 1, and a fault is set for a call number before that
 * call is made. Where it matters, the tests also look past the wrapper, at the folder on disk or
 * through the local destination, to see what a fault left behind.
 */
#include "platform/testing/TemporaryFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::faultInjectingDestinationTests {
namespace {

using testing::bytesOf;
using testing::namesIn;
using testing::repoPath;
using Operation = FaultInjectingDestination::Operation;

class FaultInjecting : public ::testing::Test {
protected:
    void SetUp() override {
        // Written through local and not through the wrapper, so the wrapper's counts still start
        // at zero in each test.
        auto writer = local->openWrite(file);
        writer->write(bytesOf("abcdef"));
        writer->commit();
    }

    // The order of these members matters: local needs the folder's path and destination needs
    // local. Destruction runs the other way, so the folder is removed last.
    TemporaryFolder folder;
    std::shared_ptr<LocalFolderDestination> local = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "repo",
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    FaultInjectingDestination destination{local};
    RepoPath file = repoPath({"file"});
};

TEST_F(FaultInjecting, FailsTheChosenCallsOnly) {
    const auto failure = DestinationError::ioFailed(file, "injected");
    // Starting at call 2 and lasting for 2 calls, the fault hits reads 2 and 3, while reads 1 and
    // 4 go through.
    destination.failCall(Operation::read, 2, failure, 2);
    EXPECT_EQ(destination.read(file, std::nullopt), bytesOf("abcdef"));
    for (int call = 2; call <= 3; ++call) {
        try {
            destination.read(file, std::nullopt);
            FAIL() << "read " << call << " did not fail";
        } catch (const DestinationError& error) {
            EXPECT_EQ(error, failure);
        }
    }
    EXPECT_EQ(destination.read(file, std::nullopt), bytesOf("abcdef"));
    // Failed calls count too: one good read, two failed and one good make 4.
    EXPECT_EQ(destination.callCount(Operation::read), 4u);
    EXPECT_EQ(destination.callCount(Operation::list), 0u);
}

TEST_F(FaultInjecting, FailedWriterCallsAbandonTheWriter) {
    destination.failCall(Operation::write, 2, DestinationError::outOfSpace(3, 0));
    destination.failCall(Operation::commit, 1, DestinationError::interrupted());
    auto writer = destination.openWrite(repoPath({"new"}));
    writer->write(bytesOf("one"));
    EXPECT_THROW(writer->write(bytesOf("two")), DestinationError);
    // The temporary file is gone while the writer object still exists, so the failed write itself
    // gave it up.
    EXPECT_EQ(namesIn(folder / "repo/tmp"), std::vector<std::string>{});
    auto second = destination.openWrite(repoPath({"new"}));
    second->write(bytesOf("three"));
    EXPECT_THROW(second->commit(), DestinationError);
    EXPECT_FALSE(destination.exists(repoPath({"new"})));
    EXPECT_EQ(destination.callCount(Operation::openWrite), 2u);
    // Writes are counted across writers: "one" and "two" on the first, "three" on the second. That
    // is why the fault set for write 2 spares the second writer.
    EXPECT_EQ(destination.callCount(Operation::write), 3u);
}

TEST_F(FaultInjecting, FlipsAByteOfTheChosenRead) {
    // On read 2, the byte at index 1 is combined with 0xFF by exclusive or, turning 'b' (0x62)
    // into 0x9D.
    destination.flipByteOnRead(2, 1, 0xFF);
    // Index 100 is past the six bytes, so the last one is changed instead; the default mask turns
    // 'f' (0x66) into 'g' (0x67).
    destination.flipByteOnRead(3, 100);
    EXPECT_EQ(destination.read(file, std::nullopt), bytesOf("abcdef"));
    auto flipped = destination.read(file, std::nullopt);
    EXPECT_EQ(flipped[1], static_cast<std::uint8_t>('b' ^ 0xFF));
    flipped[1] = 'b';
    EXPECT_EQ(flipped, bytesOf("abcdef"));
    EXPECT_EQ(destination.read(file, std::nullopt), bytesOf("abcdeg"));  // the last byte
    // Reading around the wrapper shows that only the returned bytes were changed, not the stored
    // file.
    EXPECT_EQ(local->read(file, std::nullopt), bytesOf("abcdef"));
}

TEST_F(FaultInjecting, DelaysCallsAndStandsInForAvailability) {
    destination.delayCalls(Operation::exists, std::chrono::milliseconds(30));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(destination.exists(file));
    // Only a lower bound is checked, since a busy machine may take longer.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_EQ(destination.availability(), Availability::available());
    destination.answerAvailability(Availability::notMounted("Drive"));
    EXPECT_EQ(destination.availability(), Availability::notMounted("Drive"));
    EXPECT_EQ(destination.callCount(Operation::availability), 2u);
}

}  // namespace
}  // namespace tandrel::faultInjectingDestinationTests
