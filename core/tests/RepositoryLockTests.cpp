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

TEST_F(RepositoryLockTest, VerdictFollowsOwnerAndHeartbeatAge) {
    using Verdict = RepositoryLock::Verdict;
    EXPECT_EQ(RepositoryLock::evaluate(std::nullopt, kThisDevice, now), Verdict::free());
    EXPECT_EQ(RepositoryLock::evaluate(held(kThisDevice, 3600), kThisDevice, now), Verdict::mine());
    EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, 300), kThisDevice, now),
              Verdict::heldBy("Studio Mac", now.addingTimeInterval(-3600)));
    EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, 300.001), kThisDevice, now),
              Verdict::takenOver("Studio Mac"));
    EXPECT_EQ(RepositoryLock::evaluate(held(kOtherDevice, -600), kThisDevice, now).kind(),
              Verdict::Kind::heldBy);
    // The identifier is compared as written: upper-case hex is another device.
    EXPECT_EQ(
        RepositoryLock::evaluate(held("00112233445566778899AABBCCDDEEFF", 10), kThisDevice, now)
            .kind(),
        Verdict::Kind::heldBy);

    EXPECT_FALSE(held(kOtherDevice, 300).isStale(now));
    EXPECT_TRUE(held(kOtherDevice, 300.001).isStale(now));

    EXPECT_TRUE(Verdict::free().mayWrite());
    EXPECT_TRUE(Verdict::mine().mayWrite());
    EXPECT_TRUE(Verdict::takenOver("x").mayWrite());
    EXPECT_FALSE(Verdict::heldBy("x", now).mayWrite());
    EXPECT_FALSE(Verdict::heldHere(now).mayWrite());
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
