// Damage a check finds in a backup folder this account cannot write in is not forgotten
// at the next start, though the window reaches the folder through a new object at every
// opening: once the folder is writable again, the backup after a start stores the
// damaged file again and every version restores whole. Where this computer cannot keep
// what was found either, the check says so. Run by a child as the account "nobody",
// since root writes in a folder whatever its permissions say.

#include "app/model/maintenance/Maintenance.hpp"
#include "app/tests/support/AsNobody.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "repository/RepositoryDamage.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "restore/RestoreCoordinator.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel::damageOverAStartTests {
namespace {

namespace fs = std::filesystem;
using model::Phase;

constexpr const char* nobodyChild = "TANDREL_DAMAGE_OVER_A_START_CHILD";

using Contents = std::map<std::string, std::string>;  // file name, content

Contents contentsOf(const fs::path& folder) {
    Contents contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        contents[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(file), {});
    }
    return contents;
}

// Every file and folder below `at` writable for its owner, or not.
void setWritable(const fs::path& at, bool writable) {
    const auto set = [writable](const fs::path& path) {
        fs::permissions(path, fs::perms::owner_write,
                        writable ? fs::perm_options::add : fs::perm_options::remove);
    };
    for (const auto& entry : fs::recursive_directory_iterator(at))
        if (!entry.is_symlink()) set(entry.path());
    set(at);
}

class DamageOverAStart : public testing::BackupsTest {
protected:
    // A fresh run of the program, which opens the backup it remembers.
    void startAgain() {
        model = quietModel();
        model->openRemembered(remembered.all().front());
        finish();
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    }

    void backUpNow() {
        model->startBackup();
        ASSERT_TRUE(
            testing::waitUntil([&] { return !model->work().hasTask(); }, std::chrono::seconds(60)));
        finish();
    }

    // Flips the middle byte of the file's contents where the backup's packs hold it.
    void flipStored(const std::string& content) {
        Repository& repository = *model->repository();
        const BlobID blob = repository.cipher().identity(
            std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        const auto at = RepositoryDamage::rebuildIndexFromPacks(repository).location(blob);
        ASSERT_TRUE(at.has_value());
        fs::path pack = backup;
        const RepoPath stored = RepositoryLayout::pack(at->pack);
        for (const std::string& component : stored.components())
            pack /= component;
        std::fstream file(pack, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at->entry.offset + at->entry.length / 2));
        const char byte = static_cast<char>(file.get() ^ 0x01);
        file.seekp(static_cast<std::streamoff>(at->entry.offset + at->entry.length / 2));
        file.put(byte);
    }

    fs::path backup = folder / "Backups/Tandrel";
};

// In the child: a backup of five files, a byte of one flipped where it is stored, the
// backup folder made read-only, a start and a deep check; the folder writable again, a
// start, a file added and a backup; then each version restored. Prints what the check
// said and, per version, the files that did not restore and those that came back whole.
TEST_F(DamageOverAStart, nobodyChild) {
    if (!std::getenv(nobodyChild)) GTEST_SKIP() << "run by the tests below";
    const fs::path documents = folder / "Documents";
    fs::create_directories(documents);
    Contents files;
    for (int i = 0; i < 5; ++i) {
        std::string content(4000, '\0');
        for (std::size_t k = 0; k < content.size(); ++k)
            content[k] = static_cast<char>((k * 7919 + static_cast<std::size_t>(i) * 104729) >> 3);
        const std::string name = "file" + std::to_string(i) + ".bin";
        std::ofstream(documents / name, std::ios::binary) << content;
        files[name] = content;
    }
    const model::NewBackup made = create(backup);
    openFolder(made.path, made.recoveryKey);
    ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    model->addSource(documents);
    backUpNow();
    std::vector<Contents> versions{files};
    flipStored(files.begin()->second);

    setWritable(backup, false);
    startAgain();
    model->maintenance().verify(Verification::Depth::deep());
    finish();
    std::printf("CHECK|%s\n", model->maintenance().verificationSummary().value_or("").c_str());

    setWritable(backup, true);
    startAgain();
    std::ofstream(documents / "later.txt") << "after the check\n";
    files["later.txt"] = "after the check\n";
    versions.push_back(files);
    backUpNow();
    const auto& snapshots = model->summary().snapshots;
    std::printf("VERSIONS|%zu\n", snapshots.size());
    for (std::size_t i = 0; i < snapshots.size() && i < versions.size(); ++i) {
        const fs::path into = folder / ("restored-" + std::to_string(i));
        fs::create_directories(into);
        const auto result = RestoreCoordinator().restore(snapshots[i].id, *model->repository(),
                                                         into, RestoreSelection{});
        const Contents back = contentsOf(into);
        std::size_t whole = 0;
        for (const auto& [name, content] : versions[i]) {
            const auto found = back.find(name);
            whole += found != back.end() && found->second == content;
        }
        std::printf("VERSION|%zu|%zu failed|%zu of %zu whole\n", i, result.failures.size(), whole,
                    versions[i].size());
    }
    std::fflush(stdout);
}

using testing::childSaid;

class DamageOverAStartAsNobody : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the account \"nobody\" needs root to switch to";
        if (!testing::nobodyCanRunThisProgram())
            GTEST_SKIP() << "the account \"nobody\" cannot reach this test program's folder";
        fs::permissions(data.path(), fs::perms(0755));
        ASSERT_EQ(::chown(data.path().c_str(), testing::nobodyID, testing::nobodyID), 0);
    }

    std::string run() {
        return testing::runTestAsNobody(
            QStringLiteral("DamageOverAStart.nobodyChild"), nobodyChild,
            {{QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(data.path())}});
    }

    // Nobody's data folder, of this test alone.
    TemporaryFolder data;
};

TEST_F(DamageOverAStartAsNobody, DamageFoundInAReadOnlyFolderIsStoredAgainAfterAStart) {
    const std::string out = run();
    const auto check = childSaid(out, "CHECK");
    ASSERT_EQ(check.size(), 1u) << out;
    EXPECT_TRUE(check.front().starts_with("1 piece is damaged or missing.")) << check.front();
    EXPECT_EQ(check.front().find("could not be noted"), std::string::npos) << check.front();
    EXPECT_EQ(childSaid(out, "VERSIONS"), std::vector<std::string>{"2"}) << out;
    EXPECT_EQ(childSaid(out, "VERSION"),
              (std::vector<std::string>{"0|0 failed|5 of 5 whole", "1|0 failed|6 of 6 whole"}))
        << out;
}

// The data folder's place for kept records is a link: nothing is kept through it, and
// the check says the next start will not know what it found.
TEST_F(DamageOverAStartAsNobody, DamageThatCannotBeKeptIsSaidWithTheFinding) {
    fs::create_directories(data.path() + "/tandrel");
    fs::create_directories(data.path() + "/elsewhere");
    fs::create_directory_symlink(data.path() + "/elsewhere", data.path() + "/tandrel/damage");
    for (const char* below : {"/tandrel", "/elsewhere"})
        ASSERT_EQ(::chown((data.path() + below).c_str(), testing::nobodyID, testing::nobodyID), 0);
    const std::string out = run();
    const auto check = childSaid(out, "CHECK");
    ASSERT_EQ(check.size(), 1u) << out;
    EXPECT_NE(check.front().find(
                  " The damage found could not be noted for the next start: the backup's location "
                  "took no record of it, and this computer could not keep one either (its folder " +
                  data.path() +
                  "/tandrel/damage is a symbolic link). Until it can, check this backup again "
                  "after each start, before a backup runs."),
              std::string::npos)
        << check.front();
    EXPECT_TRUE(fs::is_empty(data.path() + "/elsewhere"));
}

}  // namespace
}  // namespace tandrel::damageOverAStartTests
