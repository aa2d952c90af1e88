#include "repository/store/WriterLock.hpp"

#include "ScratchLocation.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

namespace tandrel::writerLockTests {
namespace {

using Operation = FaultInjectingDestination::Operation;
using Verdict = RepositoryLock::Verdict;

const DeviceID thisDevice(DeviceID::Bytes{1, 2, 3});
const DeviceID otherDevice(DeviceID::Bytes{9, 9, 9});
const Date now(800'000'000);

class WriterLockTest : public ::testing::Test {
protected:
    testing::ScratchLocation location;
    RepoPath file = testing::ScratchLocation::path({"writing.lock"});
    WriterLock lock{*location.destination, file, thisDevice};
    text::ScopedLocale english{"en_US"};

    RepositoryLock stored() const {
        return RepositoryJSON::decoder().decode<RepositoryLock>(location.contents(file));
    }
    void store(const RepositoryLock& existing) const {
        location.put(file, RepositoryJSON::encoder(false).encode(existing));
    }
    static RepositoryLock held(const DeviceID& device, Date acquiredAt, Date heartbeatAt) {
        return RepositoryLock{"Studio", device.hex(), acquiredAt, heartbeatAt};
    }
};

TEST_F(WriterLockTest, NoLockIsFreeAndWritesOneForThisDevice) {
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::free());
    EXPECT_EQ(stored(), (RepositoryLock{"Laptop", thisDevice.hex(), now, now}));
    // Compact JSON with sorted keys, on one line.
    EXPECT_EQ(location.contents(file).find('\n'), std::string::npos);
    EXPECT_LT(location.contents(file).find("acquiredAt"),
              location.contents(file).find("heartbeatAt"));
}

TEST_F(WriterLockTest, OwnLockHoweverOldIsMineAndKeepsItsStart) {
    const Date start = now.addingTimeInterval(-86'400);
    store(held(thisDevice, start, start));
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::mine());
    EXPECT_EQ(stored(), (RepositoryLock{"Laptop", thisDevice.hex(), start, now}));
}

TEST_F(WriterLockTest, AnotherDevicesLockIsHeldUntilItsHeartbeatIsOverFiveMinutesOld) {
    const Date start = now.addingTimeInterval(-1000);
    const RepositoryLock exactlyStale = held(otherDevice, start, now.addingTimeInterval(-300));
    store(exactlyStale);
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("Studio", start));
    EXPECT_EQ(stored(), exactlyStale);

    const Date later = now.addingTimeInterval(0.001);
    EXPECT_EQ(lock.claim("Laptop", later), Verdict::takenOver("Studio"));
    EXPECT_EQ(stored().deviceID, thisDevice.hex());
    EXPECT_NEAR(stored().acquiredAt.timeIntervalSince(later), 0, 1e-6);
    EXPECT_NEAR(stored().heartbeatAt.timeIntervalSince(later), 0, 1e-6);
}

TEST_F(WriterLockTest, AHeartbeatFromTheFutureCountsAsFresh) {
    store(held(otherDevice, now, now.addingTimeInterval(3600)));
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("Studio", now));
}

TEST_F(WriterLockTest, AFileThatIsNoLockRecordIsHeldByAnotherComputerAndLeftAlone) {
    for (const std::string& content :
         {std::string("not json"), std::string(R"({"deviceName":"Studio","deviceID":"ab"})"),
          std::string("[]")}) {
        location.put(file, content);
        EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("another computer", now)) << content;
        EXPECT_EQ(location.contents(file), content);
    }
    location.put(file, std::string(WriterLock::largestReadableFile + 1, ' '));
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("another computer", now));
}

TEST_F(WriterLockTest, AFailedReadCountsAsNoLock) {
    store(held(otherDevice, now, now));
    location.destination->failCall(Operation::read, 1,
                                   DestinationError::ioFailed(file, "Input/output error"));
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::free());
    EXPECT_EQ(stored().deviceID, thisDevice.hex());
}

// A claim counts only once its record is where other devices look: one that cannot be
// written, or is not there to read back, fails with its sentence. A renewal keeps its
// verdict, as this device's fresh record still stands for the next heartbeat to renew.
TEST_F(WriterLockTest, AClaimWhoseRecordCannotBeWrittenOrReadBackFails) {
    const auto failNext = [&](Operation operation) {
        location.destination->failCall(operation, location.destination->callCount(operation) + 1,
                                       DestinationError::writeFailed(file, "No space left"));
    };
    struct Case {
        const char* name;
        std::optional<RepositoryLock> before;
        Operation failing;
        Verdict expected;
    };
    const RepositoryLock fresh = held(thisDevice, now, now.addingTimeInterval(-60));
    const std::vector<Case> cases = {
        {"new claim, write fails", std::nullopt, Operation::commit, Verdict::unrecorded()},
        {"new claim, nothing read back", std::nullopt, Operation::size, Verdict::unrecorded()},
        {"taking over, write fails", held(otherDevice, now, now.addingTimeInterval(-301)),
         Operation::commit, Verdict::unrecorded()},
        {"renewal, write fails", fresh, Operation::commit, Verdict::mine()},
    };
    for (const Case& each : cases) {
        location.local->remove(file);
        if (each.before) store(*each.before);
        // The read-back is the second look at the file's size.
        if (each.failing == Operation::size) {
            location.destination->failCall(Operation::size,
                                           location.destination->callCount(Operation::size) + 2,
                                           DestinationError::ioFailed(file, "Input/output error"));
        } else {
            failNext(each.failing);
        }
        const Verdict verdict = lock.claim("Laptop", now);
        EXPECT_EQ(verdict, each.expected) << each.name;
        EXPECT_EQ(verdict.mayWrite(), each.expected.mayWrite()) << each.name;
        if (!verdict.mayWrite()) {
            EXPECT_NE(verdict.sentence()->find("did not start"), std::string::npos) << each.name;
        }
    }
}

TEST_F(WriterLockTest, HeartbeatsRenewReclaimAndYield) {
    const Date start = now;
    lock.claim("Laptop", start);
    lock.heartbeat("Laptop", start.addingTimeInterval(60));
    EXPECT_EQ(stored(),
              (RepositoryLock{"Laptop", thisDevice.hex(), start, start.addingTimeInterval(60)}));

    // The file vanished: the heartbeat claims afresh.
    location.local->remove(file);
    lock.heartbeat("Laptop", start.addingTimeInterval(120));
    EXPECT_EQ(stored().acquiredAt, start.addingTimeInterval(120));

    // Another device took over while this one was silent: the heartbeat writes nothing.
    const RepositoryLock theirs =
        held(otherDevice, start.addingTimeInterval(500), start.addingTimeInterval(500));
    store(theirs);
    lock.heartbeat("Laptop", start.addingTimeInterval(510));
    EXPECT_EQ(stored(), theirs);
}

TEST_F(WriterLockTest, ReleaseRemovesTheFileWhoeverHoldsItAndNeverFails) {
    store(held(otherDevice, now, now));
    lock.release();
    EXPECT_FALSE(location.holds(file));
    lock.release();
    location.destination->failCall(Operation::remove, 3,
                                   DestinationError::ioFailed(file, "Input/output error"));
    lock.release();
}

}  // namespace
}  // namespace tandrel::writerLockTests
