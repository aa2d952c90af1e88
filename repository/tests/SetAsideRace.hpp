#pragma once
// The set-aside race, on any storage that renames: two computers watch a folder standing
// at the lock's place; the late one's move is held between its last look and its
// rename while the other sets the folder aside and claims (and, in one case, is done).
// Only what was looked at is moved: the other's record never stays moved aside, the late
// one says what happened, not the connection, and waits; the folder alone is set aside,
// whole. Both keep one clock, moved by hand.

#include "core/model/RepositoryLock.hpp"
#include "repository/store/WriterLock.hpp"
#include "storage/ForwardingDestination.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::testing {

// A place whose setting aside is held between the last look and the move, as on a
// slow link: `meanwhile` runs there, once.
struct HeldBeforeTheMove final : ForwardingDestination {
    using ForwardingDestination::ForwardingDestination;
    std::function<void()> meanwhile;

    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        if (const auto run = std::exchange(meanwhile, nullptr)) run();
        return ForwardingDestination::setAsideAsLooked(from, to, looked);
    }
};

// `samePlace` gives a new object over one empty place at each call, as each computer
// reaches it.
inline void expectTheMoveTakesOnlyWhatWasLookedAt(
    const std::function<std::shared_ptr<Destination>()>& samePlace) {
    using Verdict = RepositoryLock::Verdict;
    const RepoPath file = *RepoPath::make({"writing.lock"});
    const DeviceID laptop(DeviceID::Bytes{1, 2, 3});
    const DeviceID studio(DeviceID::Bytes{9, 9, 9});
    const Date now(800'000'000);
    double elapsed = 5000;
    const WriterLock::Timing timing{RepositoryLock::staleAfter, RepositoryLock::heartbeatEvery,
                                    [&elapsed] { return elapsed; }, false};
    const std::shared_ptr<Destination> place = samePlace();
    const auto setAside = [&] {
        std::vector<RepoPath> found;
        for (const RepoPath& entry : place->list(RepoPath()))
            if (entry.description().starts_with("writing.lock.set-aside-")) found.push_back(entry);
        return found;
    };
    const auto contents = [&](const RepoPath& path) {
        const std::vector<std::uint8_t> bytes = place->read(path, std::nullopt);
        return std::string(bytes.begin(), bytes.end());
    };
    const struct Case {
        const char* name;
        bool otherIsDone;
        Verdict::Kind said;
    } cases[] = {
        {"the other claims meanwhile", false, Verdict::Kind::changedBeforeSetAside},
        {"the other claims and is done meanwhile", true, Verdict::Kind::goneBeforeSetAside},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        for (const RepoPath& aside : setAside()) {
            place->remove(*aside.appending("inside"));
            place->remove(aside);
        }
        const std::string kept = "kept";
        auto planting = place->openWrite(*file.appending("inside"));
        planting->write(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size()));
        planting->commit();

        HeldBeforeTheMove held(samePlace());
        const std::shared_ptr<Destination> othersPlace = samePlace();
        WriterLock late{held, file, laptop, std::nullopt, timing};
        WriterLock other{*othersPlace, file, studio, std::nullopt, timing};
        EXPECT_EQ(late.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
        EXPECT_EQ(other.claim("Studio", now).kind(), Verdict::Kind::cannotRead);
        elapsed += RepositoryLock::staleAfter + 1;
        held.meanwhile = [&] {
            EXPECT_EQ(other.claim("Studio", now).kind(), Verdict::Kind::setAside);
            if (each.otherIsDone) other.release();
        };
        const Verdict verdict = late.claim("Laptop", now);
        EXPECT_EQ(verdict.kind(), each.said);
        EXPECT_TRUE(verdict.waits());
        EXPECT_FALSE(late.holds());
        const std::string said = verdict.sentence().value_or("");
        EXPECT_NE(said.find("“writing.lock”"), std::string::npos) << said;
        EXPECT_NE(said.find("set it aside"), std::string::npos) << said;
        EXPECT_EQ(said.find("connected"), std::string::npos) << said;
        if (!each.otherIsDone) {
            EXPECT_EQ(other.renew("Studio", now), Verdict::mine());
            EXPECT_EQ(late.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
        }
        const std::vector<RepoPath> aside = setAside();
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(contents(*aside[0].appending("inside")), kept);
        other.release();
        EXPECT_EQ(late.claim("Laptop", now), Verdict::free());
        late.release();
        EXPECT_FALSE(place->exists(file));
        elapsed += 1;
    }
}

}  // namespace tandrel::testing
