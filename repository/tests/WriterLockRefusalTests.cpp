// A lock the storage refuses this account is named as that refusal: the server's, with
// its answer and the permissions to change, or a folder this account may not write in,
// with its owner; never the connection, the space, or a file that may not be there.
// Nothing stays behind a refused claim, nothing is set aside again and again, and once
// the refusal ends the next claim goes ahead.

#include "repository/store/WriterLock.hpp"

#include "ScratchLocation.hpp"
#include "core/model/RepositoryJSON.hpp"
#include "platform/files/AccountName.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "platform/text/TextLocale.hpp"
#include "storage/ForwardingDestination.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>

#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

extern char** environ;

namespace tandrel::writerLockRefusalTests {
namespace {

using Verdict = RepositoryLock::Verdict;

const DeviceID thisDevice(DeviceID::Bytes{1, 2, 3});
const DeviceID otherDevice(DeviceID::Bytes{9, 9, 9});
const Date now(800'000'000);

// A server's refusal of this account, as a WebDAV server or an object store answers 403.
class Refused final : public StorageServiceFailure {
public:
    Trouble trouble() const noexcept override { return Trouble::refused; }
    std::optional<std::string> answer() const override {
        return "HTTP 403: AccessDenied: Access Denied";
    }
    const char* what() const noexcept override { return "the storage service refused access"; }
};

// What a server in front of the location does to requests about the lock alone.
enum class Fault {
    none,
    // Its reading and its size (GET and HEAD) are refused; it is still described
    // (PROPFIND), moved, written and removed.
    readingRefused,
    // Only its reading (GET).
    gettingRefused,
    // Every request about it.
    everythingRefused,
    // Its reading answers that nothing is there (404) while it is, as a server or a
    // proxy that loses it.
    readsLost,
    // Writing it is refused.
    writingRefused,
    // Its size and its description (HEAD, PROPFIND) are refused; it is given out.
    describingRefused,
};

struct ServerAtTheLock final : ForwardingDestination {
    using ForwardingDestination::ForwardingDestination;
    std::atomic<Fault> fault = Fault::none;
    std::atomic<int> moves = 0;

    static bool isLock(const RepoPath& path) { return path.description() == "writing.lock"; }
    bool refuses(const RepoPath& path, std::initializer_list<Fault> faults) const {
        if (!isLock(path)) return false;
        for (const Fault each : faults)
            if (fault == each) return true;
        return false;
    }

    std::optional<std::int64_t> size(const RepoPath& of) override {
        if (refuses(of,
                    {Fault::readingRefused, Fault::everythingRefused, Fault::describingRefused}))
            throw Refused();
        return ForwardingDestination::size(of);
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        getting(path);
        ForwardingDestination::readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        getting(path);
        return ForwardingDestination::readAtMost(path, most);
    }
    void getting(const RepoPath& path) const {
        if (refuses(path, {Fault::readingRefused, Fault::gettingRefused, Fault::everythingRefused}))
            throw Refused();
        if (refuses(path, {Fault::readsLost})) throw DestinationError::notFound(path);
    }
    std::optional<EntryLook> look(const RepoPath& path) override {
        if (refuses(path, {Fault::everythingRefused, Fault::describingRefused})) throw Refused();
        return ForwardingDestination::look(path);
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        if (refuses(path, {Fault::everythingRefused, Fault::writingRefused})) throw Refused();
        return ForwardingDestination::openWrite(path);
    }
    void remove(const RepoPath& path) override {
        if (refuses(path, {Fault::everythingRefused})) throw Refused();
        ForwardingDestination::remove(path);
    }
    void setAside(const RepoPath& from, const RepoPath& to) override {
        if (refuses(from, {Fault::everythingRefused})) throw Refused();
        ++moves;
        ForwardingDestination::setAside(from, to);
    }
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        if (refuses(from, {Fault::everythingRefused})) throw Refused();
        ++moves;
        return ForwardingDestination::setAsideAsLooked(from, to, looked);
    }
};

class WriterLockRefusalTest : public ::testing::Test {
protected:
    testing::ScratchLocation location;
    RepoPath file = testing::ScratchLocation::path({"writing.lock"});
    double elapsed = 5000;
    WriterLock::Timing timing{RepositoryLock::staleAfter, RepositoryLock::heartbeatEvery,
                              [this] { return elapsed; }, false};
    text::ScopedLocale english{"en_US"};
    const std::string theirs = RepositoryJSON::encoder(false).encode(
        RepositoryLock{"Studio", otherDevice.hex(), now, now, std::string("feed")});

    // The names at the location's root beside its "tmp".
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(location.folder / "repository"))
            if (entry.path().filename() != "tmp") names.push_back(entry.path().filename());
        std::ranges::sort(names);
        return names;
    }
};

// The sentence of a refusal names the server's answer and its permissions, and none of
// the leads that are not the cause.
void expectTheServersRefusal(const Verdict& verdict, const std::string& answer,
                             const std::string& label) {
    ASSERT_EQ(verdict.kind(), Verdict::Kind::refusedByServer)
        << label << ": " << verdict.sentence().value_or("");
    EXPECT_TRUE(verdict.waits()) << label;
    const std::string said = verdict.sentence().value_or("");
    EXPECT_NE(said.find(answer), std::string::npos) << label << ": " << said;
    EXPECT_NE(said.find("the server's permissions for this account"), std::string::npos) << said;
    EXPECT_NE(said.find("“writing.lock”"), std::string::npos) << said;
    for (const char* wrong : {"connected", "not full", "read only", "rename or remove"})
        EXPECT_EQ(said.find(wrong), std::string::npos) << label << ": " << said;
}

// Each way a server refuses the lock, with nothing there and with another computer's
// old record there: every claim is refused naming the server's answer, no claim leaves
// its record, what stands there is set aside at most once and put back, and once the
// server gives the lock out again the next claim takes it, where the record had been
// watched standing all along.
TEST_F(WriterLockRefusalTest, AServerRefusingTheLockIsNamedLeavesNothingAndFreesOnceMended) {
    const std::string forbidden = "HTTP 403: AccessDenied: Access Denied";
    const std::string lost = "HTTP 404";
    const struct Case {
        const char* name;
        Fault fault;
        bool recordThere;
        std::string answer;
        // Whether what stands there is seen and watched for the stale time first.
        bool watched;
        Verdict::Kind onceMended;
    } cases[] = {
        {"reading refused, nothing there", Fault::readingRefused, false, forbidden, false,
         Verdict::Kind::free},
        {"getting refused, nothing there", Fault::gettingRefused, false, forbidden, false,
         Verdict::Kind::free},
        {"everything refused, nothing there", Fault::everythingRefused, false, forbidden, false,
         Verdict::Kind::free},
        {"reads lost, nothing there", Fault::readsLost, false, lost, false, Verdict::Kind::free},
        {"writing refused, nothing there", Fault::writingRefused, false, forbidden, false,
         Verdict::Kind::free},
        {"reading refused, a record there", Fault::readingRefused, true, forbidden, true,
         Verdict::Kind::takenOver},
        {"getting refused, a record there", Fault::gettingRefused, true, forbidden, true,
         Verdict::Kind::takenOver},
        // Nothing at all is seen of it: whoever wrote it may still be writing.
        {"everything refused, a record there", Fault::everythingRefused, true, forbidden, false,
         Verdict::Kind::heldBy},
        {"reads lost, a record there", Fault::readsLost, true, lost, true,
         Verdict::Kind::takenOver},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        for (const std::string& name : entries())
            std::filesystem::remove_all(location.folder / ("repository/" + name));
        if (each.recordThere) location.put(file, theirs);
        ServerAtTheLock server(location.destination);
        server.fault = each.fault;
        WriterLock claiming{server, file, thisDevice, std::nullopt, timing};
        const std::vector<std::string> standing = entries();

        // Four claims, each more than the stale time after the one before.
        for (int round = 0; round < 4; ++round) {
            const Verdict verdict = claiming.claim("Laptop", now);
            if (each.watched && round == 0) {
                EXPECT_EQ(verdict.kind(), Verdict::Kind::cannotRead);
                EXPECT_NE(verdict.sentence()->find(each.answer), std::string::npos)
                    << *verdict.sentence();
            } else {
                expectTheServersRefusal(verdict, each.answer, each.name);
            }
            EXPECT_FALSE(claiming.holds());
            EXPECT_EQ(entries(), standing) << "round " << round;
            if (each.recordThere) {
                EXPECT_EQ(location.contents(file), theirs);
            }
            elapsed += RepositoryLock::staleAfter + 1;
        }
        // Set aside once to try the place, put back, and never again.
        EXPECT_EQ(server.moves, each.watched ? 2 : 0);

        server.fault = Fault::none;
        const Verdict mended = claiming.claim("Laptop", now);
        EXPECT_EQ(mended.kind(), each.onceMended) << mended.sentence().value_or("");
        if (mended.mayWrite()) {
            EXPECT_EQ(RepositoryJSON::decoder()
                          .decode<RepositoryLock>(location.local->read(file, std::nullopt))
                          .deviceID,
                      thisDevice.hex());
            claiming.release();
        }
        EXPECT_FALSE(std::ranges::any_of(entries(), [](const std::string& name) {
            return name.starts_with("writing.lock.set-aside-");
        }));
    }
}

// Another computer's record that came to the lock's place while this claim's was being
// refused keeps the place: what the claim had set aside stays aside, since putting it
// back would replace that record.
TEST_F(WriterLockRefusalTest, PuttingBackWhatWasSetAsideReplacesNothing) {
    location.put(file, theirs);
    const auto server = std::make_shared<ServerAtTheLock>(location.destination);
    server->fault = Fault::readingRefused;
    const std::string newcomers = RepositoryJSON::encoder(false).encode(RepositoryLock{
        "Desk", DeviceID(DeviceID::Bytes{7, 7, 7}).hex(), now, now, std::string("beef")});
    // The newcomer writes its record just before the claim puts back what it set aside.
    struct ArrivingBeforeThePutBack final : ForwardingDestination {
        using ForwardingDestination::ForwardingDestination;
        std::function<void()> arrive;
        void setAside(const RepoPath& from, const RepoPath& to) override {
            if (!ServerAtTheLock::isLock(from) && arrive) std::exchange(arrive, {})();
            ForwardingDestination::setAside(from, to);
        }
    } arriving(server);
    arriving.arrive = [&] { location.put(file, newcomers); };
    WriterLock claiming{arriving, file, thisDevice, std::nullopt, timing};

    EXPECT_EQ(claiming.claim("Laptop", now).kind(), Verdict::Kind::cannotRead);
    elapsed += RepositoryLock::staleAfter + 1;
    const Verdict refused = claiming.claim("Laptop", now);
    EXPECT_EQ(refused.kind(), Verdict::Kind::refusedByServer) << refused.sentence().value_or("");
    EXPECT_FALSE(claiming.holds());
    EXPECT_FALSE(arriving.arrive) << "nothing was put back";
    EXPECT_EQ(location.contents(file), newcomers);
    std::vector<std::string> aside;
    for (const std::string& name : entries())
        if (name.starts_with("writing.lock.set-aside-")) aside.push_back(name);
    ASSERT_EQ(aside.size(), 1U);
    EXPECT_EQ(location.contents(testing::ScratchLocation::path({aside[0]})), theirs);
}

// A server that will not describe the lock (its size, its status) but gives it out is
// read as any other: a record there holds, and with none a claim is made and read back.
TEST_F(WriterLockRefusalTest, ALockTheServerWillNotDescribeIsReadAllTheSame) {
    ServerAtTheLock server(location.destination);
    server.fault = Fault::describingRefused;
    WriterLock claiming{server, file, thisDevice, std::nullopt, timing};
    EXPECT_EQ(claiming.claim("Laptop", now), Verdict::free());
    EXPECT_EQ(claiming.renew("Laptop", now), Verdict::mine());
    claiming.release();
    EXPECT_TRUE(entries().empty());
    location.put(file, theirs);
    const Verdict held = claiming.claim("Laptop", now);
    EXPECT_EQ(held.kind(), Verdict::Kind::heldBy) << held.sentence().value_or("");
    EXPECT_EQ(held.device(), "Studio");
}

// A claim whose record the server takes and then cannot give back (a passing fault of
// the read) leaves no record behind either, and says so as before.
TEST_F(WriterLockRefusalTest, AClaimNotReadBackOnAPassingFaultLeavesNoRecord) {
    struct Failing final : ForwardingDestination {
        using ForwardingDestination::ForwardingDestination;
        int sizes = 0;
        std::optional<std::int64_t> size(const RepoPath& of) override {
            // The first look finds nothing; the read-back fails.
            if (++sizes == 2) throw DestinationError::ioFailed(of, "Input/output error");
            return ForwardingDestination::size(of);
        }
    } failing(location.destination);
    WriterLock claiming{failing, file, thisDevice, std::nullopt, timing};
    EXPECT_EQ(claiming.claim("Laptop", now), Verdict::unrecorded());
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(claiming.claim("Laptop", now), Verdict::free());
}

// The folder of a backup this account can no longer write in (it was given to another
// account) is named with its owner and what to change. Run as an ordinary account: the
// superuser writes anywhere, so as root this test runs itself again as "nobody" in a
// process of its own, over a folder that is root's.
// As no fixture, so that the child makes nothing it could not remove as "nobody".
TEST(WriterLockRefusal, AFolderThisAccountMayNotWriteInIsNamedWithItsOwner) {
    const text::ScopedLocale english{"en_US"};
    const RepoPath file = testing::ScratchLocation::path({"writing.lock"});
    // The claim of a new record in `folder`; what it said is left beside it.
    const auto claimIn = [&](const std::string& folder) {
        LocalFolderDestination place(DestinationID(UUID::random()), DestinationKind::localFolder(),
                                     folder, std::nullopt,
                                     LocalFolderDestination::Preparation::readingOnly);
        WriterLock claiming{place, file, thisDevice};
        const Verdict verdict = claiming.claim("Laptop", now);
        std::ofstream(folder + ".said") << static_cast<int>(verdict.kind()) << "\n"
                                        << verdict.sentence().value_or("");
    };
    if (const char* folder = std::getenv("TANDREL_NOT_WRITABLE_FOLDER")) {
        if (::geteuid() == 0) {
            const gid_t none[] = {65534};
            if (::setgroups(1, none) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                FAIL() << "could not become nobody";
        }
        claimIn(folder);
        return;
    }
    const TemporaryFolder scratch;
    const std::string backup = scratch / "backup";
    std::filesystem::create_directories(backup + "/tmp");
    const bool asRoot = ::geteuid() == 0;
    std::string owner;
    if (asRoot) {
        // Root's, and open for reading to everyone, as after "chown -R root".
        owner = "root";
        for (const std::string& folder : {backup, backup + "/tmp"})
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
        std::filesystem::permissions(scratch.path(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::others_exec |
                                                         std::filesystem::perms::others_write);
        const std::string filter =
            "--gtest_filter=WriterLockRefusal.AFolderThisAccountMayNotWriteInIsNamedWithItsOwner";
        const std::string setting = "TANDREL_NOT_WRITABLE_FOLDER=" + backup;
        std::vector<char*> environment;
        for (char** each = environ; *each; ++each)
            environment.push_back(*each);
        environment.push_back(const_cast<char*>(setting.c_str()));
        environment.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* argv[] = {program, const_cast<char*>(filter.c_str()), nullptr};
        pid_t child = -1;
        ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environment.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        // This account's own, made unwritable.
        owner = accountName(::geteuid());
        for (const std::string& folder : {backup + "/tmp", backup})
            std::filesystem::permissions(
                folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        claimIn(backup);
    }
    std::ifstream said(backup + ".said");
    int kind = -1;
    said >> kind;
    said.ignore();
    const std::string sentence((std::istreambuf_iterator<char>(said)), {});
    EXPECT_EQ(kind, static_cast<int>(Verdict::Kind::notWritable)) << sentence;
    EXPECT_NE(sentence.find("“" + backup + "”, a folder of this backup, which belongs to " + owner),
              std::string::npos)
        << sentence;
    EXPECT_NE(sentence.find("allow your account to write in it"), std::string::npos) << sentence;
    for (const char* wrong : {"connected", "not full", "read only"})
        EXPECT_EQ(sentence.find(wrong), std::string::npos) << sentence;
    EXPECT_FALSE(std::filesystem::exists(backup + "/writing.lock"));
}

}  // namespace
}  // namespace tandrel::writerLockRefusalTests
