/*
 * Builds phone backup folders in a temporary home and checks which of them PhoneBackupInProgress
 * tells a backup run to skip. A device passes only when its Status.plist is a readable regular
 * file of acceptable size whose SnapshotState is the text "finished"; otherwise it is skipped. The
 * device is worked out from the scan root together with the path components below it. Its first
 * answer is kept for the life of the object, so tests that change a status file need a new object
 * to see the change, and threads sharing one object must hear the same answer.
 */
#include "core/model/PhoneBackupInProgress.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::phoneBackupInProgressTests {
namespace {

namespace fs = std::filesystem;

// The same path as the fixture's backups member, split into the components a scan started at the
// home folder would report; the two must stay in step.
const std::vector<std::string> toBackups{"Library", "Application Support", "MobileSync", "Backup"};

// A status file's bytes in XML or binary form, made from a dictionary or another value.
std::string encoded(plist_t value, bool binary) {
    char* data = nullptr;
    std::uint32_t length = 0;
    if (binary) {
        plist_to_bin(value, &data, &length);
    } else {
        plist_to_xml(value, &data, &length);
    }
    // The length is passed on because the binary form can contain zero bytes, which would end a
    // plain C string early.
    std::string bytes(data, length);
    // The library allocated the buffer, so it goes back through the function that matches the
    // format.
    binary ? plist_to_bin_free(data) : plist_to_xml_free(data);
    // The value is consumed here: a caller must not use or free it afterwards, and needs a new one
    // for a second encoding.
    plist_free(value);
    return bytes;
}

// A null state leaves the SnapshotState key out altogether. Otherwise the dictionary takes over
// the node, and freeing the dictionary in encoded frees it too.
std::string withState(plist_t state, bool binary) {
    plist_t status = plist_new_dict();
    plist_dict_set_item(status, "Date", plist_new_date(700000000, 0));
    if (state != nullptr) plist_dict_set_item(status, "SnapshotState", state);
    return encoded(status, binary);
}

std::string finished(bool binary) {
    return withState(plist_new_string("finished"), binary);
}

// A home folder holding phone backups, one device folder per name.
struct PhoneBackupFolder : ::testing::Test {
    // Declared before backups, whose initial value is built from it; members are initialized in
    // order of declaration.
    TemporaryFolder home;
    std::string backups = home / "Library/Application Support/MobileSync/Backup";

    // Makes a device with a manifest but no status file, which is by itself the case of a backup
    // that cannot be shown to be finished.
    std::string device(const std::string& name) {
        fs::create_directories(backups + "/" + name);
        std::ofstream(backups + "/" + name + "/Manifest.db") << "manifest";
        return backups + "/" + name;
    }
    // Replaces any earlier status, so a test can call it again for the same device.
    std::string withStatus(const std::string& name, const std::string& bytes) {
        const std::string folder = device(name);
        std::ofstream(folder + "/Status.plist", std::ios::binary | std::ios::trunc) << bytes;
        return folder + "/Status.plist";
    }
    // Asked as the backup of the home folder asks for a file of the device.
    static bool skips(PhoneBackupInProgress& phone, const std::string& home,
                      const std::string& name) {
        // The copy ends in a file below the device folder, so the answer has to come from a folder
        // higher up the path.
        std::vector<std::string> components = toBackups;
        components.push_back(name);
        components.push_back("Manifest.db");
        return phone.shouldSkip(components, home);
    }
};

TEST_F(PhoneBackupFolder, OnlyAFinishedStatusLetsTheDeviceBeBackedUp) {
    struct Case {
        std::string name;
        // Sets up the device on disk. The case name doubles as the folder name, so the cases do
        // not disturb each other within one home.
        std::function<void(PhoneBackupFolder&, const std::string&)> make;
        bool skipped;
    };
    // The returned function holds its own copy of the bytes, because it runs later, after the
    // argument here is gone.
    auto status = [](std::string bytes) {
        return
            [bytes](PhoneBackupFolder& f, const std::string& name) { f.withStatus(name, bytes); };
    };
    // The right word inside the wrong container: an array holding "finished" must not be taken for
    // a finished status.
    plist_t array = plist_new_array();
    plist_array_append_item(array, plist_new_string("finished"));
    const Case cases[] = {
        {"finished-xml", status(finished(false)), false},
        {"finished-binary", status(finished(true)), false},
        {"uploading-xml", status(withState(plist_new_string("uploading"), false)), true},
        {"uploading-binary", status(withState(plist_new_string("uploading"), true)), true},
        {"Finished-capital", status(withState(plist_new_string("Finished"), false)), true},
        {"integer-state", status(withState(plist_new_uint(1), true)), true},
        {"no-state-key", status(withState(nullptr, false)), true},
        {"not-a-dictionary", status(encoded(array, true)), true},
        {"garbage", status("SnapshotState finished\n"), true},
        {"cut-short", status(finished(true).substr(0, 40)), true},
        {"too-large",
         status(withState(plist_new_string("finished"), false) +
                std::string(PhoneBackupInProgress::statusFileSizeLimit, '\n')),
         true},
        {"no-status-file", [](PhoneBackupFolder& f, const std::string& name) { f.device(name); },
         true},
        {"status-is-a-folder",
         [](PhoneBackupFolder& f, const std::string& name) {
             // A folder can be opened under the expected name but is no status file.
             fs::create_directories(f.device(name) + "/Status.plist");
         },
         true},
        {"status-is-a-link",
         [](PhoneBackupFolder& f, const std::string& name) {
             // The link leads to a valid finished status outside the device folder, so following
             // it would give false. Expecting true shows that links are not followed.
             const std::string real = f.home / "finished.plist";
             std::ofstream(real, std::ios::binary) << finished(false);
             fs::create_symlink(real, f.device(name) + "/Status.plist");
         },
         true},
    };
    for (const Case& c : cases)
        c.make(*this, c.name);
    // The oversized one would be finished but for its size.
    ASSERT_GT(fs::file_size(backups + "/too-large/Status.plist"),
              PhoneBackupInProgress::statusFileSizeLimit);

    // One object answers for the whole table, which works because answers are kept per device.
    PhoneBackupInProgress phone(home.path());
    for (const Case& c : cases)
        EXPECT_EQ(skips(phone, home.path(), c.name), c.skipped) << c.name;
}

TEST_F(PhoneBackupFolder, AnUnreadableStatusFileCountsAsInProgress) {
    const std::string status = withStatus("locked", finished(false));
    ::chmod(status.c_str(), 0);
    // A new object for each question, so no remembered answer can stand in for reading the file.
    auto ask = [&] {
        PhoneBackupInProgress phone(home.path());
        return skips(phone, home.path(), "locked");
    };
    // Mode 0 stops an ordinary user at once, so the question can be asked in this process.
    if (::geteuid() != 0) {
        EXPECT_TRUE(ask());
        return;
    }
    // The superuser reads any file: ask from a child that has given up its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Groups go first and the user id last, since giving up the user id also gives up the
        // right to change the others. Setting the real, effective and saved ids together leaves
        // nothing to switch back to.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        ::_exit(ask() ? 1 : 0);
    }
    // The child reports by exit code: 1 for skipped, 0 for not skipped, 2 when it kept its rights.
    // It leaves through _exit, so it does not run the test program's own exit handlers. The code
    // means something only after WIFEXITED has confirmed a normal exit.
    int outcome = 0;
    ASSERT_EQ(::waitpid(child, &outcome, 0), child);
    ASSERT_TRUE(WIFEXITED(outcome));
    EXPECT_EQ(WEXITSTATUS(outcome), 1) << "2: could not give up the superuser's rights";
}

TEST_F(PhoneBackupFolder, FindsTheDeviceFolderFromTheScanRootAndTheComponents) {
    withStatus("busy", withState(plist_new_string("uploading"), false));
    withStatus("done", finished(true));
    struct Case {
        std::string root;
        std::vector<std::string> components;
        bool skipped;
    };
    // Takes the start by value, so toBackups itself is not lengthened.
    auto below = [](std::vector<std::string> start, std::initializer_list<std::string> more) {
        start.insert(start.end(), more);
        return start;
    };
    // The scan may start above the backup folder, at it, or at the device itself with no
    // components left, and with or without a closing slash. The backup folder and its parents are
    // not devices, so they are not skipped. The root ending in "BackupOld" shares the leading text
    // but is another folder, so names must be compared whole.
    const Case cases[] = {
        {home.path(), below(toBackups, {"busy"}), true},
        {home.path() + "/", below(toBackups, {"busy", "Snapshot", "file"}), true},
        {backups, {"busy", "a", "b"}, true},
        {backups + "/busy", {"deeper"}, true},
        {backups + "/busy", {}, true},
        {backups + "/busy/", {}, true},
        {backups, {"done", "Manifest.db"}, false},
        {backups, {}, false},
        {backups + "/", {}, false},
        {home.path(), below(toBackups, {}), false},
        {home.path(), {"Library", "Application Support", "MobileSync"}, false},
        {home.path(), {"Documents", "busy"}, false},
        {backups + "Old", {"busy"}, false},
        {home.path() + "/Library", {"Application Support", "MobileSync", "Backup", "busy"}, true},
    };
    PhoneBackupInProgress phone(home.path());
    EXPECT_EQ(phone.root(), backups);
    for (const Case& c : cases) {
        // Joins root and components, so a failure shows which case it was.
        std::string shown = c.root;
        for (const auto& component : c.components)
            shown += " | " + component;
        EXPECT_EQ(phone.shouldSkip(c.components, c.root), c.skipped) << shown;
    }
}

TEST_F(PhoneBackupFolder, KeepsEachDevicesFirstAnswerForTheRun) {
    const std::string busy = withStatus("busy", withState(plist_new_string("uploading"), true));
    const std::string done = withStatus("done", finished(false));
    PhoneBackupInProgress phone(home.path());
    EXPECT_TRUE(skips(phone, home.path(), "busy"));
    EXPECT_FALSE(skips(phone, home.path(), "done"));

    // Both statuses now say the opposite: busy has become finished and done has lost its file.
    std::ofstream(busy, std::ios::binary | std::ios::trunc) << finished(true);
    fs::remove(done);
    // The old answers must hold for another file and another scan root, so memory goes by device
    // and not by the path asked about.
    EXPECT_TRUE(phone.shouldSkip(std::vector<std::string>{"busy", "Info.plist"}, backups));
    EXPECT_FALSE(phone.shouldSkip(std::vector<std::string>{"done", "Other"}, backups));

    // A new object starts without answers and reads the changed files.
    PhoneBackupInProgress nextRun(home.path());
    EXPECT_FALSE(skips(nextRun, home.path(), "busy"));
    EXPECT_TRUE(skips(nextRun, home.path(), "done"));
}

TEST_F(PhoneBackupFolder, ThreadsAskingAtOnceGetOneAnswerPerDevice) {
    constexpr int devices = 16;
    for (int i = 0; i < devices; ++i) {
        // Even devices are finished and odd ones are not. Among the even ones, 0, 4, 8 and 12 are
        // binary and the rest XML.
        withStatus("device" + std::to_string(i),
                   i % 2 == 0 ? finished(i % 4 == 0) : withState(plist_new_string("new"), false));
    }
    // One device's status keeps changing while it is asked about: every caller
    // must still hear the same answer.
    const std::string flipping = withStatus("flipping", finished(false));
    const std::string finishedBytes = finished(true);
    const std::string busyBytes = withState(plist_new_string("new"), true);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; !done; ++round) {
            // Writing beside the file and renaming over it means a reader finds one whole status
            // or the other, never half of one.
            const std::string next = flipping + ".next";
            std::ofstream(next, std::ios::binary | std::ios::trunc)
                << (round % 2 ? finishedBytes : busyBytes);
            fs::rename(next, flipping);
        }
    });

    PhoneBackupInProgress phone(home.path());
    constexpr int callers = 8;
    // One list per caller, made before the threads start, so no two threads write to the same list
    // and no lock is needed.
    std::vector<std::vector<int>> heard(callers);
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < devices; ++i) {
                    const bool expected = i % 2 != 0;
                    // A wrong answer is recorded as a negative number, for example -4 for device
                    // 3. It can never equal the 0 or 1 that the same caller adds each round, so
                    // the final comparison fails and the number tells the device.
                    if (skips(phone, home.path(), "device" + std::to_string(i)) != expected)
                        heard[t].push_back(-1 - i);
                }
                heard[t].push_back(skips(phone, home.path(), "flipping") ? 1 : 0);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Set after the callers have been joined, so the status keeps changing for as long as they
    // ask.
    done = true;
    writer.join();
    // Which answer comes first depends on timing, so the test does not fix it; it asks only that
    // the others agree.
    const int first = heard[0].front();
    for (const auto& answers : heard) {
        for (const int answer : answers)
            EXPECT_EQ(answer, first);
    }
}

}  // namespace
}  // namespace tandrel::phoneBackupInProgressTests
