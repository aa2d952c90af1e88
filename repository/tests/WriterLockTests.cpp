#include "repository/store/WriterLock.hpp"

#include "ScratchLocation.hpp"
#include "SetAsideRace.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "platform/system/MachineIdentity.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/text/TextLocale.hpp"
#include "storage/ForwardingDestination.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace tandrel::writerLockTests {
namespace {

using Operation = FaultInjectingDestination::Operation;
using Verdict = RepositoryLock::Verdict;

const DeviceID thisDevice(DeviceID::Bytes{1, 2, 3});
const DeviceID otherDevice(DeviceID::Bytes{9, 9, 9});
const Date now(800'000'000);

std::string textIn(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// A home as an account has it, reached only through folders of its own, where the
// local exclusion keeps its locks and claim notes; no runtime folder.
struct HomeOfItsOwn {
    TemporaryFolder scratch;
    std::string home = scratch / "home";
    std::optional<testing::ScopedEnvironment> atHome;
    std::optional<testing::ScopedEnvironment> noRuntime;
    HomeOfItsOwn() {
        std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all);
        std::filesystem::create_directory(home);
        atHome.emplace("HOME", home);
        noRuntime.emplace("XDG_RUNTIME_DIR", "");
    }
};

class WriterLockTest : public ::testing::Test {
protected:
    testing::ScratchLocation location;
    RepoPath file = testing::ScratchLocation::path({"writing.lock"});
    // This computer's own clock, moved by hand; it has nothing to do with `now`.
    double elapsed = 5000;
    WriterLock::Timing timing{RepositoryLock::staleAfter, RepositoryLock::heartbeatEvery,
                              [this] { return elapsed; }, false};
    WriterLock lock{*location.destination, file, thisDevice, std::nullopt, timing};
    text::ScopedLocale english{"en_US"};

    RepositoryLock stored() const {
        return RepositoryJSON::decoder().decode<RepositoryLock>(location.contents(file));
    }
    void store(const RepositoryLock& existing) const {
        location.put(file, RepositoryJSON::encoder(false).encode(existing));
    }
    static RepositoryLock held(const DeviceID& device, Date acquiredAt, Date heartbeatAt,
                               std::optional<std::string> claimID = std::nullopt) {
        return RepositoryLock{"Studio", device.hex(), acquiredAt, heartbeatAt, claimID};
    }
    void failNext(Operation operation) const {
        location.destination->failCall(operation, location.destination->callCount(operation) + 1,
                                       DestinationError::ioFailed(file, "Input/output error"));
    }
};

TEST_F(WriterLockTest, NoLockIsFreeAndWritesOneForThisDeviceWithAClaimOfItsOwn) {
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::free());
    const RepositoryLock first = stored();
    EXPECT_EQ(first.deviceName, "Laptop");
    EXPECT_EQ(first.deviceID, thisDevice.hex());
    EXPECT_EQ(first.acquiredAt, now);
    EXPECT_EQ(first.heartbeatAt, now);
    ASSERT_TRUE(first.claimID);
    EXPECT_EQ(first.claimID->size(), 32u);
    // Compact JSON with sorted keys, on one line.
    const std::string text = location.contents(file);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("acquiredAt"), text.find("claimID"));
    EXPECT_LT(text.find("claimID"), text.find("deviceID"));

    // Each claim has an identifier of its own.
    lock.release();
    EXPECT_FALSE(location.holds(file));
    lock.claim("Laptop", now);
    EXPECT_NE(stored().claimID, first.claimID);
}

// A record naming this device may be another computer's: a copied home, or a whole
// computer restored onto another, carries the device identifier. Only a claim whose
// note this computer left under its local exclusion (so its holder is gone) on this
// very computer in this boot is taken at once, as after a crash; one left in another boot
// of this system (a restart, or a clone of this disk) only under the bound that holds
// against any other computer; any other waits out the stale time.
TEST_F(WriterLockTest, ARecordOfThisDeviceIsMineOnlyWhereThisComputerProvesItsClaim) {
    const HomeOfItsOwn atHome;
    const std::string& home = atHome.home;
    // The notes beside each of the exclusion's locks.
    const auto notes = [&home] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
            if (entry.path().extension() == ".note") found.push_back(entry.path().string());
        return found;
    };
    const auto crashedClaim = [&] {
        // Ended without releasing: its record and its note stay.
        WriterLock crashed{*location.destination, file, thisDevice, "writer-t", timing};
        const Verdict claimed = crashed.claim("Laptop", now);
        EXPECT_EQ(claimed, Verdict::free()) << claimed.sentence().value_or("");
        return stored();
    };
    const auto rewriteNotes = [&](const std::string& text) {
        ASSERT_FALSE(notes().empty());
        for (const std::string& path : notes())
            std::ofstream(path, std::ios::trunc) << text;
    };
    // When the claim left behind is this computer's again.
    enum class Mine { atOnce, underTheBound, never };
    const std::string system = MachineIdentity::current().machineID;
    const struct Case {
        const char* name;
        std::function<void()> change;
        Mine mine;
    } cases[] = {
        {"after a crash on this computer", [] {}, Mine::atOnce},
        {"this computer's note gone",
         [&] {
             for (const std::string& path : notes())
                 std::filesystem::remove(path);
         },
         Mine::never},
        {"a note another computer left in a copied home",
         [&] { rewriteNotes("claim " + *stored().claimID + " machine 0123abcd boot 4567-ef\n"); },
         Mine::never},
        // A restart, or a clone of this disk: its original may still renew the claim.
        {"a note this system left in another boot",
         [&] {
             rewriteNotes("claim " + *stored().claimID + " machine " + system + " boot 4567-ef\n");
         },
         system.empty() ? Mine::never : Mine::underTheBound},
        {"a note of this boot on another system",
         [&] {
             rewriteNotes("claim " + *stored().claimID + " machine 0123abcd boot " +
                          MachineIdentity::current().bootID + "\n");
         },
         Mine::never},
        {"a note that does not parse", [&] { rewriteNotes("claim"); }, Mine::never},
    };
    for (const Case& each : cases) {
        if (location.holds(file)) location.local->remove(file);
        const RepositoryLock left = crashedClaim();
        each.change();
        WriterLock next{*location.destination, file, thisDevice, "writer-t", timing};
        const Verdict verdict = next.claim("Laptop", now);
        if (each.mine == Mine::atOnce) {
            EXPECT_EQ(verdict, Verdict::mine()) << each.name;
            EXPECT_NE(stored().claimID, left.claimID) << each.name;
        } else if (each.mine == Mine::underTheBound) {
            // No sooner than another computer's record: a clone renews it as its
            // holder, and trusts it as long.
            EXPECT_EQ(verdict.kind(), Verdict::Kind::heldBy) << each.name;
            elapsed += RepositoryLock::staleAfter;
            EXPECT_EQ(next.claim("Laptop", now).kind(), Verdict::Kind::heldBy) << each.name;
            EXPECT_EQ(stored(), left) << each.name;
            elapsed += 0.001;
            EXPECT_EQ(next.claim("Laptop", now), Verdict::mine()) << each.name;
            EXPECT_NE(stored().claimID, left.claimID) << each.name;
        } else {
            EXPECT_EQ(verdict.kind(), Verdict::Kind::heldBy) << each.name;
            EXPECT_EQ(stored(), left) << each.name;
            elapsed += RepositoryLock::staleAfter + 0.001;
            EXPECT_EQ(next.claim("Laptop", now), Verdict::takenOver("Laptop")) << each.name;
        }
        next.release();
        elapsed += 1;
    }

    // A record of this device written before claims had identifiers proves nothing.
    store(held(thisDevice, now, now));
    WriterLock next{*location.destination, file, thisDevice, "writer-t", timing};
    EXPECT_EQ(next.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    // Nor does one without a local exclusion to hold its note.
    store(held(thisDevice, now, now, "0123"));
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
}

// Another claim's record is taken over once this computer has seen exactly the same
// record for over five minutes by its own clock, whatever the record's dates say: a
// holder whose clock runs ahead or behind is neither taken at once nor never, nor said to
// have held for a day.
TEST_F(WriterLockTest, AnotherClaimIsTakenOverOnlyAfterFiveMinutesSeenUnchanged) {
    const struct {
        const char* name;
        double heartbeatAge;
    } cases[] = {
        {"renewed just now", 0},  {"an hour old", 3600},    {"six minutes ahead", -360},
        {"a day ahead", -86'400}, {"a day behind", 86'400}, {"a year ahead", -365 * 86'400.0},
    };
    for (const auto& each : cases) {
        location.local->remove(file);
        const Date start = now.addingTimeInterval(-each.heartbeatAge - 10);
        const RepositoryLock theirs =
            held(otherDevice, start, now.addingTimeInterval(-each.heartbeatAge), "feed");
        store(theirs);
        // It has held for 10 seconds by its own clock, whatever this clock says.
        const Date since = now.addingTimeInterval(-10);
        EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("Studio", since)) << each.name;
        elapsed += RepositoryLock::staleAfter;
        EXPECT_EQ(lock.claim("Laptop", now), Verdict::heldBy("Studio", since)) << each.name;
        EXPECT_EQ(stored(), theirs) << each.name;
        elapsed += 0.001;
        EXPECT_EQ(lock.claim("Laptop", now), Verdict::takenOver("Studio")) << each.name;
        EXPECT_EQ(stored().deviceID, thisDevice.hex()) << each.name;
        lock.release();
        elapsed += 1;
    }
}

TEST_F(WriterLockTest, ARenewedRecordStartsTheWatchAgain) {
    store(held(otherDevice, now, now, "feed"));
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    elapsed += 299;
    // Its holder renewed: different bytes, seen for the first time.
    store(held(otherDevice, now, now.addingTimeInterval(60), "feed"));
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    elapsed += 299;
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    elapsed += 2;
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::takenOver);
}

// Bytes that are no lock record may still be a writer's (another version's, or one cut
// short): waited for, and replaced once seen unchanged for the stale time, each
// sentence saying that the note could not be read; a change starts the watch again.
TEST_F(WriterLockTest, AFileThatIsNoLockRecordIsReplacedOnceSeenUnchangedForTheStaleTime) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {
        {"cut short", R"({"deviceName": "computer-7", "deviceID": 7)"},
        {"a key lacking", R"({"deviceName":"Studio","deviceID":"ab"})"},
        {"no object", "[]"},
        {"not JSON", "not json"},
        {"two MiB", std::string(2 << 20, ' ')},
    };
    for (const auto& each : cases) {
        location.put(file, each.content);
        const Verdict waiting = lock.claim("Laptop", now);
        EXPECT_EQ(waiting, Verdict::unreadable()) << each.name;
        EXPECT_TRUE(waiting.waits()) << each.name;
        EXPECT_NE(waiting.sentence()->find("cannot be read"), std::string::npos) << each.name;
        EXPECT_EQ(waiting.sentence()->find("another computer is using"), std::string::npos);
        elapsed += RepositoryLock::staleAfter;
        EXPECT_EQ(lock.claim("Laptop", now), Verdict::unreadable()) << each.name;
        EXPECT_EQ(location.contents(file), each.content) << each.name;
        elapsed += 0.001;
        const Verdict replaced = lock.claim("Laptop", now);
        EXPECT_EQ(replaced, Verdict::replacedUnreadable()) << each.name;
        EXPECT_NE(replaced.sentence()->find("could not be read"), std::string::npos);
        EXPECT_EQ(stored().deviceID, thisDevice.hex()) << each.name;
        lock.release();
        elapsed += 1;
    }

    // Changed bytes are seen for the first time, also past the first 64 KiB of a large file.
    std::string large(2 << 20, ' ');
    location.put(file, large);
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::unreadable());
    elapsed += RepositoryLock::staleAfter - 1;
    large.push_back(' ');
    location.put(file, large);
    elapsed += 2;
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::unreadable());
    location.put(file, "garbled");
    elapsed += RepositoryLock::staleAfter - 1;
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::unreadable());
}

// A storage that refuses to give out the lock, as to an account that may not read it,
// until what is there is set aside; and, where asked, shows nothing of it either.
struct RefusingTheLock final : ForwardingDestination {
    using ForwardingDestination::ForwardingDestination;
    std::atomic<bool> refusing = false;
    bool showsNothing = false;

    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        if (refusing && path.description() == "writing.lock")
            throw DestinationError::permissionDenied(path);
        ForwardingDestination::readInto(path, range, into);
    }
    std::optional<EntryLook> look(const RepoPath& path) override {
        if (showsNothing) throw DestinationError::permissionDenied(path);
        return ForwardingDestination::look(path);
    }
    void setAside(const RepoPath& from, const RepoPath& to) override {
        if (cannotRename) Destination::setAside(from, to);
        ForwardingDestination::setAside(from, to);
        refusing = false;
    }
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        if (cannotRename) Destination::setAside(from, to);
        const SetAsideAsLooked outcome = ForwardingDestination::setAsideAsLooked(from, to, looked);
        refusing = false;
        return outcome;
    }
    // As an object store, which cannot rename.
    bool cannotRename = false;
};

// A place of the lock that no read gets through (a folder there, a file this account
// may not read) is watched through what the storage shows of it: the sentence says what
// is there, not the connection; unchanged for the stale time, it is set aside under
// another name, whole, and this device claims the place. A change, or a record readable
// again, starts the watch afresh.
TEST_F(WriterLockTest, AnUnreadableLockPlaceIsSetAsideOnceSeenUnchangedForTheStaleTime) {
    RefusingTheLock refusing(location.destination);
    WriterLock watching{refusing, file, thisDevice, std::nullopt, timing};
    const std::filesystem::path root = location.folder / "repository";
    const std::filesystem::path place = root / "writing.lock";
    const struct Case {
        const char* name;
        std::function<void()> plant;
        const char* found;
        // What is found set aside.
        std::function<bool(const std::filesystem::path&)> whole;
    } cases[] = {
        {"a folder",
         [&] {
             std::filesystem::create_directory(place);
             std::ofstream(place / "inside") << "kept";
         },
         "there is a folder",
         [](const std::filesystem::path& aside) {
             return std::filesystem::is_directory(aside) && textIn(aside / "inside") == "kept";
         }},
        {"a file this account may not read",
         [&] {
             store(held(otherDevice, now, now, "feed"));
             refusing.refusing = true;
         },
         "a file this account is not allowed to read",
         [](const std::filesystem::path& aside) {
             return std::filesystem::is_regular_file(aside) &&
                    textIn(aside).find("feed") != std::string::npos;
         }},
    };
    for (const Case& each : cases) {
        each.plant();
        const Verdict waiting = watching.claim("Laptop", now);
        EXPECT_EQ(waiting.kind(), Verdict::Kind::cannotRead) << each.name;
        EXPECT_TRUE(waiting.waits()) << each.name;
        const std::string said = waiting.sentence().value_or("");
        EXPECT_NE(said.find(each.found), std::string::npos) << said;
        EXPECT_NE(said.find("“writing.lock”"), std::string::npos) << said;
        EXPECT_EQ(said.find("connected"), std::string::npos) << said;
        elapsed += RepositoryLock::staleAfter;
        EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::cannotRead) << each.name;
        elapsed += 0.001;
        const Verdict taken = watching.claim("Laptop", now);
        ASSERT_EQ(taken.kind(), Verdict::Kind::setAside)
            << each.name << ": " << taken.sentence().value_or("");
        EXPECT_TRUE(taken.mayWrite());
        EXPECT_EQ(stored().deviceID, thisDevice.hex()) << each.name;
        const std::string aside = taken.detail();
        EXPECT_TRUE(aside.starts_with("writing.lock.set-aside-")) << aside;
        EXPECT_NE(taken.sentence()->find("“" + aside + "”"), std::string::npos);
        EXPECT_TRUE(each.whole(root / aside)) << each.name;
        std::filesystem::remove_all(root / aside);
        watching.release();
        elapsed += 1;
    }

    // Changed while watched, then readable again half way: each starts the watch afresh.
    std::filesystem::create_directory(place);
    EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
    elapsed += RepositoryLock::staleAfter - 1;
    std::ofstream(place / "new") << "changed";
    elapsed += 2;
    EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
    elapsed += RepositoryLock::staleAfter - 1;
    std::filesystem::remove_all(place);
    store(held(otherDevice, now, now, "feed"));
    EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    location.local->remove(file);
    std::filesystem::create_directory(place);
    elapsed += 2;
    EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
    EXPECT_TRUE(std::filesystem::is_directory(place));
    std::filesystem::remove_all(place);

    // A read failing on a passing fault, whatever is seen of the file, still blames
    // the connection and takes no claim.
    store(held(otherDevice, now, now, "feed"));
    failNext(Operation::read);
    EXPECT_EQ(watching.claim("Laptop", now), Verdict::unread());
}

// Where the storage shows nothing of a place it refuses to read, nothing tells whether
// a writer is behind it: it is never set aside, and the sentence asks a person to.
TEST_F(WriterLockTest, AnUnreadablePlaceThatShowsNothingWaitsForAPerson) {
    RefusingTheLock refusing(location.destination);
    refusing.refusing = true;
    refusing.showsNothing = true;
    WriterLock watching{refusing, file, thisDevice, std::nullopt, timing};
    store(held(otherDevice, now, now, "feed"));
    for (int tries = 0; tries < 3; ++tries) {
        const Verdict verdict = watching.claim("Laptop", now);
        EXPECT_EQ(verdict.kind(), Verdict::Kind::cannotWatch);
        EXPECT_TRUE(verdict.waits());
        EXPECT_NE(verdict.sentence()->find("rename or remove “writing.lock”"), std::string::npos)
            << *verdict.sentence();
        elapsed += RepositoryLock::staleAfter;
    }
    EXPECT_EQ(stored().claimID, "feed");
}

// A storage that cannot set it aside leaves it where it is and says why, asking a person.
TEST_F(WriterLockTest, AnUnreadablePlaceThatCannotBeSetAsideStaysAndSaysWhy) {
    RefusingTheLock refusing(location.destination);
    refusing.cannotRename = true;
    WriterLock watching{refusing, file, thisDevice, std::nullopt, timing};
    const std::filesystem::path place =
        std::filesystem::path(location.folder / "repository") / "writing.lock";
    std::filesystem::create_directory(place);
    EXPECT_EQ(watching.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
    elapsed += RepositoryLock::staleAfter + 0.001;
    const Verdict verdict = watching.claim("Laptop", now);
    EXPECT_EQ(verdict.kind(), Verdict::Kind::notSetAside);
    EXPECT_TRUE(verdict.waits());
    const std::string said = verdict.sentence().value_or("");
    EXPECT_NE(said.find("could not set it aside (this storage cannot rename)"), std::string::npos)
        << said;
    EXPECT_NE(said.find("rename or remove it"), std::string::npos) << said;
    EXPECT_TRUE(std::filesystem::is_directory(place));
    EXPECT_FALSE(watching.holds());
}

// The set-aside race on a folder of this computer; see SetAsideRace.hpp.
TEST_F(WriterLockTest, TheMoveTakesOnlyWhatWasLookedAt) {
    testing::expectTheMoveTakesOnlyWhatWasLookedAt([this] {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), location.folder / "race",
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    });
}

TEST_F(WriterLockTest, ARecordWithoutAClaimIdentifierStillReads) {
    // As written before claims had identifiers.
    location.put(file, R"({"acquiredAt":"2026-05-10T08:00:00.000Z","deviceID":")" +
                           otherDevice.hex() +
                           R"(","deviceName":"Studio","heartbeatAt":"2026-05-10T08:01:00.000Z"})");
    EXPECT_EQ(lock.claim("Laptop", now).kind(), Verdict::Kind::heldBy);
    EXPECT_EQ(lock.claim("Laptop", now).device(), "Studio");
    EXPECT_FALSE(stored().claimID);
}

// A storage whose next reading of the lock finds it gone: `meanwhile` takes it away.
struct GoneOnReading final : ForwardingDestination {
    GoneOnReading(std::shared_ptr<Destination> underlying, std::function<void()> meanwhile)
        : ForwardingDestination(std::move(underlying)), meanwhile_(std::move(meanwhile)) {}
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        if (meanwhile_ && path.description() == "writing.lock") std::exchange(meanwhile_, {})();
        ForwardingDestination::readInto(path, range, into);
    }

private:
    std::function<void()> meanwhile_;
};

// A read that fails proves nothing: no claim is taken on it, nothing is written, and
// the sentence calls it no other computer's work. A file gone between its size and its
// reading is no lock.
TEST_F(WriterLockTest, AFailedReadTakesNoClaim) {
    const RepositoryLock theirs = held(otherDevice, now, now, "feed");
    for (const Operation failing : {Operation::size, Operation::read}) {
        store(theirs);
        failNext(failing);
        const Verdict verdict = lock.claim("Laptop", now);
        EXPECT_EQ(verdict, Verdict::unread());
        EXPECT_TRUE(verdict.waits());
        EXPECT_EQ(verdict.sentence()->find("is using this backup"), std::string::npos);
        EXPECT_EQ(stored(), theirs);
        EXPECT_FALSE(lock.holds());
    }
    // Also where no lock is there at all.
    location.local->remove(file);
    failNext(Operation::size);
    EXPECT_EQ(lock.claim("Laptop", now), Verdict::unread());
    EXPECT_FALSE(location.holds(file));

    // Gone between its size and its reading.
    store(theirs);
    GoneOnReading gone(location.destination, [&] { location.local->remove(file); });
    WriterLock reading{gone, file, thisDevice, std::nullopt, timing};
    EXPECT_EQ(reading.claim("Laptop", now), Verdict::free());
    EXPECT_EQ(stored().deviceID, thisDevice.hex());
}

// A claim counts only once its record is where other devices look: one that cannot be
// written, or is not there to read back, fails with its sentence.
TEST_F(WriterLockTest, AClaimWhoseRecordCannotBeWrittenOrReadBackFails) {
    struct Case {
        const char* name;
        bool before;
        Operation failing;
    };
    const std::vector<Case> cases = {
        {"new claim, write fails", false, Operation::commit},
        {"new claim, nothing read back", false, Operation::size},
        {"taking over, write fails", true, Operation::commit},
    };
    for (const Case& each : cases) {
        location.local->remove(file);
        if (each.before) {
            store(held(otherDevice, now, now, "feed"));
            lock.claim("Laptop", now);
            elapsed += RepositoryLock::staleAfter + 1;
        }
        // The read-back is the second look at the file's size.
        if (each.failing == Operation::size) {
            location.destination->failCall(Operation::size,
                                           location.destination->callCount(Operation::size) + 2,
                                           DestinationError::ioFailed(file, "Input/output error"));
        } else {
            failNext(each.failing);
        }
        const Verdict verdict = lock.claim("Laptop", now);
        EXPECT_EQ(verdict, Verdict::unrecorded()) << each.name;
        EXPECT_NE(verdict.sentence()->find("did not start"), std::string::npos) << each.name;
        EXPECT_EQ(lock.standing(), Verdict::free()) << each.name;
    }
}

// A renewal reads the lock first: this claim's own record, byte for byte, is renewed;
// anything else means the claim is lost, nothing is written, and it stays lost.
TEST_F(WriterLockTest, ARenewalThatFindsTheLockTakenOrGoneLosesTheClaim) {
    struct Case {
        const char* name;
        std::function<void(const RepositoryLock& mine)> meanwhile;
        Verdict expected;
        bool fileStays;
    };
    const std::vector<Case> cases = {
        {"another device took over",
         [&](const RepositoryLock&) { store(held(otherDevice, now, now, "beef")); },
         Verdict::lostTo("Studio"), true},
        {"the record is gone", [&](const RepositoryLock&) { location.local->remove(file); },
         Verdict::lapsed(), false},
        {"a record forged with this claim's identifier",
         [&](const RepositoryLock& mine) {
             store(held(otherDevice, now, now.addingTimeInterval(3600), mine.claimID));
         },
         Verdict::lostTo("Studio"), true},
        {"this device's name and identifier under another claim",
         [&](const RepositoryLock& mine) {
             RepositoryLock other = mine;
             other.claimID = "beef";
             store(other);
         },
         Verdict::lostTo("Laptop"), true},
        {"something that is no lock record",
         [&](const RepositoryLock&) { location.put(file, "not json"); },
         Verdict::lostTo("another computer"), true},
    };
    for (const Case& each : cases) {
        location.local->remove(file);
        ASSERT_TRUE(lock.claim("Laptop", now).mayWrite()) << each.name;
        EXPECT_EQ(lock.renew("Laptop", now.addingTimeInterval(60)), Verdict::mine()) << each.name;
        each.meanwhile(stored());
        const std::string before = location.holds(file) ? location.contents(file) : "";
        elapsed += 60;
        EXPECT_EQ(lock.renew("Laptop", now.addingTimeInterval(120)), each.expected) << each.name;
        EXPECT_FALSE(each.expected.mayWrite());
        EXPECT_EQ(location.holds(file), each.fileStays) << each.name;
        if (each.fileStays) {
            EXPECT_EQ(location.contents(file), before) << each.name;
        }
        // Lost for good: a later renewal, a nested claim and the standing all say so.
        EXPECT_EQ(lock.standing(), each.expected) << each.name;
        EXPECT_EQ(lock.claim("Laptop", now), each.expected) << each.name;
        // Releasing leaves another's record alone.
        lock.release();
        EXPECT_EQ(location.holds(file), each.fileStays) << each.name;
        EXPECT_EQ(lock.standing(), Verdict::free()) << each.name;
        EXPECT_NE(each.expected.sentence()->find("changed nothing more"), std::string::npos);
    }
}

// A passing fault keeps a healthy claim; only a claim unconfirmed for so long that
// another device may have taken it over unseen is lost, as after a long sleep.
TEST_F(WriterLockTest, ARenewalThatFailsOnAPassingFaultKeepsTheClaimUntilItIsTooOld) {
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    const std::string first = location.contents(file);
    for (const Operation failing : {Operation::read, Operation::size, Operation::commit}) {
        elapsed += 60;
        failNext(failing);
        EXPECT_EQ(lock.renew("Laptop", now), Verdict::mine()) << static_cast<int>(failing);
        EXPECT_EQ(lock.standing(), Verdict::mine());
    }
    // Three failed renewals in a row: 180 s unconfirmed. One more minute, and another
    // device watching since the last good one could be a minute from taking over.
    elapsed += 60;
    EXPECT_EQ(lock.standing(), Verdict::mine());
    elapsed += 0.001;
    EXPECT_EQ(lock.standing(), Verdict::lapsed());
    EXPECT_EQ(lock.renew("Laptop", now), Verdict::lapsed());
    // Its own record goes at the release all the same (the failed write may have
    // landed, or not).
    lock.release();
    EXPECT_FALSE(location.holds(file));

    // A computer asleep for an hour finds its claim lost, though its record still stands.
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    elapsed += 3600;
    EXPECT_EQ(lock.renew("Laptop", now), Verdict::lapsed());
    EXPECT_EQ(stored().deviceID, thisDevice.hex());
    // A good renewal in time, after a failed one, confirms the claim again.
    lock.release();
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    elapsed += 200;
    failNext(Operation::commit);
    EXPECT_EQ(lock.renew("Laptop", now), Verdict::mine());
    elapsed += 30;
    EXPECT_EQ(lock.renew("Laptop", now.addingTimeInterval(230)), Verdict::mine());
    elapsed += 200;
    EXPECT_EQ(lock.standing(), Verdict::mine());
    EXPECT_EQ(stored().heartbeatAt, now.addingTimeInterval(230));
}

// A renewal whose read answers only after another device may have taken over writes
// nothing: what it read is what stood before, and writing would cover the taker's record.
TEST_F(WriterLockTest, ARenewalWhoseReadOutlastsTheClaimWritesNothing) {
    WriterLock::Timing quick{1.0, 0.2, WriterLock::Timing::bootSeconds, false};
    WriterLock slow(*location.destination, file, thisDevice, std::nullopt, quick);
    ASSERT_TRUE(slow.claim("Laptop", now).mayWrite());
    const std::string claimed = location.contents(file);
    location.destination->delayCalls(Operation::read, std::chrono::milliseconds(1200));
    EXPECT_EQ(slow.renew("Laptop", now.addingTimeInterval(60)), Verdict::lapsed());
    EXPECT_EQ(location.contents(file), claimed);
    location.destination->delayCalls(Operation::read, std::chrono::milliseconds(0));
}

// A place whose reads of the lock are answered late: the chosen one is served at once,
// showing what stood when it was sent, and answered only once `meanwhile` has run.
struct AnsweringLate final : ForwardingDestination {
    using ForwardingDestination::ForwardingDestination;
    // Which of the coming reads of the lock is late: 1 the next, 0 none.
    int lateRead = 0;
    std::function<void()> meanwhile;

    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        ForwardingDestination::readInto(path, range, into);
        if (path.description() == "writing.lock" && lateRead > 0 && --lateRead == 0) meanwhile();
    }
};

// One rule between claims: whatever proves a claim to the taker (another computer's
// record, or one this system left in another boot, as a restart or a clone of this disk
// finds it) and however late the holder's reads are answered or however long it is
// stopped, no claim is taken while its holder may still write under it. The holder
// goes on only within its trust, a renewal's time short of the bound, and the taker
// takes only once it saw the record unchanged past the bound; in between, neither
// writes. Both keep this computer's one clock; the taker tries every ten seconds.
TEST_F(WriterLockTest, NoClaimIsTakenWhileItsHolderMayWriteUnderIt) {
    const HomeOfItsOwn atHome;
    const std::string system = MachineIdentity::current().machineID;

    enum class Taker { anotherComputer, thisSystemInAnotherBoot };
    enum class Stall { readAnsweredLate, readBackAnsweredLate, stopped, takersReadAnsweredLate };
    const std::pair<Stall, const char*> stallKinds[] = {
        {Stall::readAnsweredLate, "the holder's read answered late"},
        {Stall::readBackAnsweredLate, "the holder's read-back answered late"},
        {Stall::stopped, "the holder stopped"},
        {Stall::takersReadAnsweredLate, "the taker's read answered late"}};
    const double stalls[] = {0,   60,  119, 121, 180, 200, 220, 239,
                             240, 241, 270, 299, 301, 310, 311, 400};
    for (const Taker takerIs : {Taker::anotherComputer, Taker::thisSystemInAnotherBoot}) {
        if (takerIs == Taker::thisSystemInAnotherBoot && system.empty()) continue;
        for (const auto& [kind, kindName] : stallKinds) {
            for (const double stall : stalls) {
                const std::string label =
                    std::string(takerIs == Taker::anotherComputer ? "another computer"
                                                                  : "a restart or clone") +
                    ", " + kindName + " " + std::to_string(static_cast<int>(stall)) + " s";
                if (location.holds(file)) location.local->remove(file);
                AnsweringLate late(location.destination);
                AnsweringLate takersPlace(location.destination);
                WriterLock holder{late, file, thisDevice, std::nullopt, timing};
                const bool clone = takerIs == Taker::thisSystemInAnotherBoot;
                WriterLock taker{takersPlace, file, clone ? thisDevice : otherDevice,
                                 clone ? std::optional<std::string>("writer-t") : std::nullopt,
                                 timing};
                ASSERT_TRUE(holder.claim("Laptop", now).mayWrite()) << label;
                if (clone) {
                    // The holder's note, as a clone's copy of its home carries it, or as
                    // this computer finds it after a restart.
                    LocalExclusion notes("writer-t");
                    ASSERT_EQ(notes.tryHold(), LocalExclusion::Hold::held);
                    notes.leaveNote("claim " + *stored().claimID + " machine " + system +
                                    " boot 4567-ef\n");
                    notes.release();
                }
                bool taken = false;
                const auto tryTaking = [&] {
                    if (!taken) taken = taker.claim("Desk", now).mayWrite();
                };
                const auto pass = [&](double seconds) {
                    for (double passed = 0; passed < seconds; passed += 10) {
                        elapsed += std::min(10.0, seconds - passed);
                        tryTaking();
                    }
                };
                tryTaking();
                pass(60);
                ASSERT_EQ(holder.renew("Laptop", now.addingTimeInterval(60)), Verdict::mine())
                    << label;
                if (kind == Stall::stopped) {
                    pass(stall);
                } else if (kind == Stall::takersReadAnsweredLate) {
                    // The taker has seen the renewed record; its next read is sent at once
                    // and answered late, while the holder renews all along.
                    tryTaking();
                    takersPlace.lateRead = 1;
                    takersPlace.meanwhile = [&] {
                        for (double passed = 0; passed < stall; passed += 60) {
                            elapsed += std::min(60.0, stall - passed);
                            EXPECT_EQ(holder.renew("Laptop", now), Verdict::mine()) << label;
                        }
                    };
                    tryTaking();
                    EXPECT_FALSE(taken && holder.standing().mayWrite())
                        << label << ": two write at once";
                } else {
                    late.lateRead = kind == Stall::readAnsweredLate ? 1 : 2;
                    late.meanwhile = [&] { pass(stall); };
                }
                // What the holder asks before it commits.
                const Verdict confirmed = holder.confirm(now.addingTimeInterval(120));
                late.lateRead = 0;
                EXPECT_FALSE(confirmed.mayWrite() && taken) << label << ": two write at once";
                if (kind == Stall::takersReadAnsweredLate) {
                    EXPECT_TRUE(confirmed.mayWrite()) << label;
                    EXPECT_FALSE(taken) << label;
                } else {
                    EXPECT_EQ(confirmed.mayWrite(), stall <= 240) << label;
                    // The taker saw the renewed record first ten seconds after it was
                    // written.
                    EXPECT_EQ(taken, stall > 310) << label;
                }
                if (confirmed.mayWrite()) {
                    // The holder renews and writes on: the taker keeps waiting.
                    EXPECT_EQ(holder.renew("Laptop", now.addingTimeInterval(180)), Verdict::mine())
                        << label;
                    pass(60);
                    EXPECT_FALSE(taken) << label;
                    EXPECT_EQ(holder.standing(), Verdict::mine()) << label;
                }
                holder.release();
                taker.release();
                elapsed += 1;
            }
        }
    }
}

// A renewal dated as the last one (a clock stuck, or set back by as much as passed) is
// still a change another computer sees: it never takes a claim that is renewed in time.
TEST_F(WriterLockTest, ARenewalDatedAsTheLastIsStillSeenAsARenewal) {
    WriterLock taker{*location.destination, file, otherDevice, std::nullopt, timing};
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    for (int minute = 0; minute < 15; ++minute) {
        for (int tries = 0; tries < 6; ++tries) {
            elapsed += 10;
            EXPECT_FALSE(taker.claim("Desk", now).mayWrite()) << minute;
        }
        EXPECT_EQ(lock.renew("Laptop", now), Verdict::mine()) << minute;
    }
    lock.release();
}

TEST_F(WriterLockTest, ReleaseRemovesOnlyThisClaimsRecordAndNeverFails) {
    // Without a claim: nothing, whoever's record stands.
    store(held(otherDevice, now, now, "feed"));
    lock.release();
    EXPECT_TRUE(location.holds(file));

    // Taken over while this device was stopped: the new holder's record stays.
    location.local->remove(file);
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    const RepositoryLock theirs = held(otherDevice, now, now, "beef");
    store(theirs);
    lock.release();
    EXPECT_EQ(stored(), theirs);

    location.local->remove(file);
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    lock.release();
    EXPECT_FALSE(location.holds(file));
    lock.release();

    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
    failNext(Operation::remove);
    lock.release();
    ASSERT_TRUE(lock.claim("Laptop", now).mayWrite());
}

TEST_F(WriterLockTest, AHeldClaimIsRenewedByItselfUntilReleased) {
    WriterLock::Timing quick{RepositoryLock::staleAfter, 0.05, WriterLock::Timing::bootSeconds,
                             true};
    WriterLock renewing(*location.destination, file, thisDevice, std::nullopt, quick);
    ASSERT_TRUE(renewing.claim("Laptop", now).mayWrite());
    const std::string first = location.contents(file);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (location.contents(file) == first && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(location.contents(file), first);
    EXPECT_EQ(stored().claimID,
              RepositoryJSON::decoder()
                  .decode<RepositoryLock>(std::span<const std::uint8_t>(
                      reinterpret_cast<const std::uint8_t*>(first.data()), first.size()))
                  .claimID);
    // Another device's record ends the renewing; nothing is written over it.
    const RepositoryLock theirs = held(otherDevice, now, now, "beef");
    store(theirs);
    const auto lostBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (renewing.standing().mayWrite() && std::chrono::steady_clock::now() < lostBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(renewing.standing(), Verdict::lostTo("Studio"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(stored(), theirs);
    renewing.release();
    EXPECT_EQ(stored(), theirs);
}

}  // namespace
}  // namespace tandrel::writerLockTests
