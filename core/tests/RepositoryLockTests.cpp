#include <gtest/gtest.h>

#include "core/model/RepositoryJSON.hpp"
#include "core/model/RepositoryLock.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::repositoryLockTests {
namespace {

constexpr const char* kThisDevice = "00112233445566778899aabbccddeeff";
constexpr const char* kOtherDevice = "ffeeddccbbaa99887766554433221100";

class RepositoryLockTest : public ::testing::Test {
protected:
    text::ScopedLocale locale{"en_US"};
    const Date now = Date(800'000'000);

    RepositoryLock held(const char* device, double heartbeatAge) const {
        return RepositoryLock{.deviceName = "Studio Mac",
                              .deviceID = device,
                              .acquiredAt = now.addingTimeInterval(-3600),
                              .heartbeatAt = now.addingTimeInterval(-heartbeatAge)};
    }
};

// Staleness rests on how long the reader has seen the record unchanged by its own
// clock, never on the record's dates, which another computer's clock wrote.
TEST_F(RepositoryLockTest, VerdictFollowsOwnerAndHowLongTheRecordStoodUnchanged) {
    using Verdict = RepositoryLock::Verdict;
    EXPECT_EQ(RepositoryLock::evaluate(std::nullopt, kThisDevice, false, 0), Verdict::free());
    EXPECT_EQ(RepositoryLock::evaluate(held(kThisDevice, 3600), kThisDevice, true, 0),
              Verdict::mine());
    // A record naming this device that this computer did not prove its own may be
    // another computer's under a copied identifier: held, and taken over only as any
    // other holder's.
    EXPECT_EQ(RepositoryLock::evaluate(held(kThisDevice, 3600), kThisDevice, false, 0),
              Verdict::heldBy("Studio Mac", now.addingTimeInterval(-3600)));
    EXPECT_EQ(RepositoryLock::evaluate(held(kThisDevice, 3600), kThisDevice, false, 300.001),
              Verdict::takenOver("Studio Mac"));
    for (const double heartbeatAge : {0.0, 3600.0, -600.0, 86'400.0, -86'400.0}) {
        for (const bool provenOwn : {false, true}) {
            EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, heartbeatAge), kThisDevice,
                                               provenOwn, 300),
                      Verdict::heldBy("Studio Mac", now.addingTimeInterval(-3600)))
                << heartbeatAge;
            EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, heartbeatAge), kThisDevice,
                                               provenOwn, 300.001),
                      Verdict::takenOver("Studio Mac"))
                << heartbeatAge;
        }
    }
    // The identifier is compared as written: upper-case hex is another device.
    EXPECT_EQ(
        RepositoryLock::evaluate(held("00112233445566778899AABBCCDDEEFF", 10), kThisDevice, true, 0)
            .kind(),
        Verdict::Kind::heldBy);
    // A shorter stale time, as tests use.
    EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, 0), kThisDevice, false, 2.5, 2).kind(),
              Verdict::Kind::takenOver);

    EXPECT_FALSE(RepositoryLock::isStale(300));
    EXPECT_TRUE(RepositoryLock::isStale(300.001));

    EXPECT_TRUE(Verdict::free().mayWrite());
    EXPECT_TRUE(Verdict::mine().mayWrite());
    EXPECT_TRUE(Verdict::takenOver("x").mayWrite());
    EXPECT_FALSE(Verdict::heldBy("x", now).mayWrite());
    EXPECT_FALSE(Verdict::heldHere(now).mayWrite());
    EXPECT_FALSE(Verdict::lostTo("x").mayWrite());
    EXPECT_FALSE(Verdict::lapsed().mayWrite());
    EXPECT_TRUE(Verdict::replacedUnreadable().mayWrite());
    EXPECT_FALSE(Verdict::unread().mayWrite());
    EXPECT_FALSE(Verdict::unreadable().mayWrite());
    EXPECT_FALSE(Verdict::unconfirmed().mayWrite());
    EXPECT_TRUE(Verdict::setAside("a folder", "x").mayWrite());
    EXPECT_FALSE(Verdict::cannotRead("a folder", "x").mayWrite());
    EXPECT_FALSE(Verdict::cannotWatch("a folder", "x").mayWrite());
    EXPECT_FALSE(Verdict::notSetAside("a folder", "x").mayWrite());
    EXPECT_FALSE(Verdict::goneBeforeSetAside("x").mayWrite());
    EXPECT_FALSE(Verdict::changedBeforeSetAside("x", "").mayWrite());
    EXPECT_FALSE(Verdict::changedBeforeSetAside("x", "y").mayWrite());
    // Only a lock that may free by itself, or by a person's hand, makes a refused work
    // try again on its own.
    for (const Verdict& waiting :
         {Verdict::heldBy("x", now), Verdict::heldHere(now), Verdict::unread(),
          Verdict::unreadable(), Verdict::cannotRead("a folder", "x"),
          Verdict::cannotWatch("a folder", "x"), Verdict::notSetAside("a folder", "x"),
          Verdict::goneBeforeSetAside("x"), Verdict::changedBeforeSetAside("x", ""),
          Verdict::changedBeforeSetAside("x", "y")})
        EXPECT_TRUE(waiting.waits()) << waiting.sentence(FixedClock(now)).value_or("");
    for (const Verdict& notWaiting :
         {Verdict::free(), Verdict::mine(), Verdict::lostTo("x"), Verdict::lapsed(),
          Verdict::unrecorded(), Verdict::unconfirmed(), Verdict::notExcluded(""),
          Verdict::setAside("a folder", "x")})
        EXPECT_FALSE(notWaiting.waits()) << notWaiting.sentence(FixedClock(now)).value_or("");
    EXPECT_NE(Verdict::heldBy("x", now), Verdict::heldBy("x", now.addingTimeInterval(1)));
}

TEST_F(RepositoryLockTest, SentencesNameTheDeviceAndReadTheClock) {
    using Verdict = RepositoryLock::Verdict;
    FixedClock clock(now);
    EXPECT_FALSE(Verdict::free().sentence(clock));
    EXPECT_FALSE(Verdict::mine().sentence(clock));

    const std::string tail =
        ". Two computers writing to one backup at the same time can damage it, so this one is "
        "waiting. It will start on its own when the other finishes.";
    const struct {
        double age;
        const char* phrase;
    } cases[] = {
        {59, "just now"}, {-600, "just now"}, {61, "1 minute ago"}, {2 * 3600 + 5, "2 hours ago"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Verdict::heldBy("Studio Mac", now.addingTimeInterval(-c.age)).sentence(clock),
                  "Studio Mac is using this backup, since " + std::string(c.phrase) + tail)
            << c.age;
    }
    // The phrase is made when the sentence is, from the clock's present moment.
    const auto verdict = Verdict::heldBy("Studio Mac", now.addingTimeInterval(-59));
    clock.set(now.addingTimeInterval(2));
    EXPECT_EQ(verdict.sentence(clock),
              "Studio Mac is using this backup, since 1 minute ago" + tail);

    // Device names come from another machine and stay exactly as written.
    EXPECT_EQ(
        Verdict::takenOver("Ann's <b>%@</b> 100%").sentence(clock),
        "Ann's <b>%@</b> 100% had this backup open and stopped without closing it, so this "
        "computer has taken over. If Ann's <b>%@</b> 100% is still running, quit Tandrel there "
        "first.");

    // A claim lost while writing names who holds it now, twice, and says the work
    // stopped; one gone or too old to trust names nobody.
    EXPECT_EQ(Verdict::lostTo("Studio Mac").sentence(clock),
              "Studio Mac took over this backup while this computer was writing to it, so this "
              "computer stopped and changed nothing more there: two computers writing at once "
              "can damage the backup. Try again once Studio Mac has finished.");
    EXPECT_NE(Verdict::lapsed().sentence(clock)->find("stopped and changed nothing more there"),
              std::string::npos);

    // Another Tandrel of this computer: no device is named, and none is said to be another;
    // what it does and since when are not said, as it may be a program that is quitting and
    // the record's date another run's.
    for (const double ago : {-2.0 * 3600 - 5, -86'400.0 * 3})
        EXPECT_EQ(Verdict::heldHere(now.addingTimeInterval(ago)).sentence(clock),
                  "Another Tandrel on this computer is still writing to this backup, perhaps one "
                  "that is quitting. Two writing at the same time can damage it, so this one is "
                  "waiting. It will start on its own when the other finishes.");
}

TEST_F(RepositoryLockTest, RecordIsCompactSortedJSONWithMilliseconds) {
    const RepositoryLock lock{.deviceName = "Studio Mac",
                              .deviceID = kOtherDevice,
                              .acquiredAt = Date::fromUnixTime(1767601800.25),
                              .heartbeatAt = Date::fromUnixTime(1767601860.5)};
    const std::string text = RepositoryJSON::encoder(false).encode(lock);
    EXPECT_EQ(
        text,
        R"({"acquiredAt":"2026-01-05T08:30:00.250Z","deviceID":"ffeeddccbbaa99887766554433221100",)"
        R"("deviceName":"Studio Mac","heartbeatAt":"2026-01-05T08:31:00.500Z"})");
    EXPECT_EQ(RepositoryJSON::decoder().decode<RepositoryLock>(text), lock);

    // The claim's identifier, when there is one, sorts first but one; a record without
    // it, as written before claims had one, still reads.
    RepositoryLock claimed = lock;
    claimed.claimID = "0a1b";
    const std::string withClaim = RepositoryJSON::encoder(false).encode(claimed);
    EXPECT_EQ(withClaim, R"({"acquiredAt":"2026-01-05T08:30:00.250Z","claimID":"0a1b",)"
                         R"("deviceID":"ffeeddccbbaa99887766554433221100",)"
                         R"("deviceName":"Studio Mac","heartbeatAt":"2026-01-05T08:31:00.500Z"})");
    EXPECT_EQ(RepositoryJSON::decoder().decode<RepositoryLock>(withClaim), claimed);
    EXPECT_NE(claimed, lock);

    for (const char* key : {"acquiredAt", "deviceID", "deviceName", "heartbeatAt"}) {
        JSON json = JSON::parse(text);
        json.erase(key);
        try {
            RepositoryJSON::decoder().decode<RepositoryLock>(json.dump());
            ADD_FAILURE() << key;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind, DecodingError::Kind::keyNotFound) << key;
        }
    }
}

}  // namespace
}  // namespace tandrel::repositoryLockTests
