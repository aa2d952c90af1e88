// A reader written from the published format document alone (a Python program beside
// these tests) must list and extract what our backups write, byte for byte, and refuse a
// wrong key and a tampered pack. This keeps the document honest: if the code drifts from
// it, or it leaves something out, the reader fails here.

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "engine/tests/CrashKeys.hpp"
#include "platform/random/SecureRandom.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ShellWord.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/Repository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tandrel::independentReaderTests {
namespace {

namespace fs = std::filesystem;

// One item of a tree as a person would check it after a restore.
struct Item {
    char kind = 'f';  // f file, d folder, l symbolic link
    unsigned mode = 0;
    std::string content;     // a file's bytes or a link's target
    std::string linkedWith;  // for a hard-linked file, the first path of its group
    bool operator==(const Item&) const = default;
};

using Tree = std::map<std::string, Item>;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string randomText(std::size_t size) {
    const auto bytes = SecureRandom::bytes(size);
    return std::string(bytes.begin(), bytes.end());
}

// Everything below `root`, by relative path; hard links grouped by inode.
Tree capture(const std::string& root) {
    Tree tree;
    std::map<ino_t, std::string> firstOfInode;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string path = it->path().string();
        const std::string relative = path.substr(root.size() + 1);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) throw std::runtime_error("lstat " + path);
        Item item;
        item.mode = status.st_mode & 07777;
        if (S_ISDIR(status.st_mode)) {
            item.kind = 'd';
        } else if (S_ISLNK(status.st_mode)) {
            item.kind = 'l';
            item.mode = 0;  // a link's own mode means nothing on Linux
            item.content = fs::read_symlink(path).string();
        } else {
            item.content = readAll(path);
            if (status.st_nlink > 1) {
                auto [first, inserted] = firstOfInode.try_emplace(status.st_ino, relative);
                item.linkedWith = inserted ? relative : first->second;
            }
        }
        tree[relative] = item;
    }
    // A group's name is its smallest path, so the order of the walk does not matter.
    std::map<std::string, std::string> smallest;
    for (const auto& [path, item] : tree)
        if (!item.linkedWith.empty()) {
            auto [at, inserted] = smallest.try_emplace(item.linkedWith, path);
            if (!inserted && path < at->second) at->second = path;
        }
    for (auto& [path, item] : tree)
        if (!item.linkedWith.empty()) item.linkedWith = smallest[item.linkedWith];
    return tree;
}

// A tree with the kinds of items a reader gets wrong first.
void makeSourceTree(const std::string& source) {
    fs::create_directories(source + "/docs");
    fs::create_directories(source + "/links");
    fs::create_directories(source + "/dir-\xff/inside");
    writeAll(source + "/empty", "");
    writeAll(source + "/large.bin", randomText(3u << 20));  // several chunks, incompressible
    std::string log;
    for (int line = 0; log.size() < (2u << 20); ++line)
        log += "line " + std::to_string(line) + " of a log that compresses well\n";
    writeAll(source + "/log.txt", log);
    {
        // Sparse: 8 MiB long with two islands of data.
        std::fstream sparse(source + "/sparse.img", std::ios::out | std::ios::binary);
        sparse.seekp(1 << 20);
        sparse << randomText(64 << 10);
        sparse.seekp(6 << 20);
        sparse << "an island of text";
    }
    fs::resize_file(source + "/sparse.img", 8u << 20);
    writeAll(source + "/docs/report.txt", "a report\n");
    fs::permissions(source + "/docs/report.txt", fs::perms(0640));
    writeAll(source + "/docs/run.sh", "#!/bin/sh\necho hello\n");
    fs::permissions(source + "/docs/run.sh", fs::perms(0755));
    writeAll(source + "/docs/shared", randomText(10'000));
    fs::create_hard_link(source + "/docs/shared", source + "/links/also-shared");
    fs::create_symlink("../docs/report.txt", source + "/links/to-report");
    fs::create_symlink("/nowhere/at/all", source + "/links/absolute");
    writeAll(source + "/caf\xe9.txt", "a name that is not UTF-8\n");
    writeAll(source + "/dir-\xff/inside/deep.txt", "deep\n");
}

struct Outcome {
    int exitCode = -1;
    std::string output;
};

// Runs the reader with these arguments; its standard output is collected.
Outcome runReader(const TemporaryFolder& scratch, const std::vector<std::string>& arguments) {
    std::string command = "/usr/bin/python3 " +
                          tandrel::testing::shellWord(TANDREL_INDEPENDENT_READER) +
                          " --lzfse-decoder " + tandrel::testing::shellWord(TANDREL_LZFSE_DECODER);
    for (const std::string& argument : arguments)
        command += " " + tandrel::testing::shellWord(argument);
    const std::string outputPath = scratch / "reader-output";
    command += " > " + tandrel::testing::shellWord(outputPath) + " 2> " +
               tandrel::testing::shellWord(scratch / "reader-errors");
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.output = readAll(outputPath);
    return outcome;
}

bool readerCanRun() {
    return std::system("/usr/bin/python3 -c 'import cryptography' > /dev/null 2>&1") == 0;
}

TEST(IndependentReader, ListsAndExtractsBothSnapshotsAndRefusesAWrongKeyAndATamperedPack) {
    if (!readerCanRun())
        GTEST_SKIP() << "/usr/bin/python3 with its cryptography package is not installed here "
                        "(scripts/install-deps.sh installs both).";
    TemporaryFolder scratch;
    const std::string source = scratch / "source";
    const std::string repositoryFolder = scratch / "repository";
    makeSourceTree(source);

    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), repositoryFolder,
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    const auto repository =
        Repository::create(destination, testing::crashKeys(), testing::crashDevice, "1.0",
                           std::nullopt, 2, Date::repositoryNow());
    const std::string recoveryKey = repository->addRecoveryKey(std::nullopt).formatted();

    std::map<std::string, Tree> expected;
    const char* keep = std::getenv("TANDREL_KEEP_READER_SAMPLE");
    // For whoever works on the reader: each snapshot's source tree as it was backed up.
    const auto keepSource = [&](const std::string& id) {
        if (keep)
            fs::copy(source, std::string(keep) + "/source-" + id,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    };
    RepositoryBackupTarget target(*repository);
    const auto first = BackupCoordinator(ReconciliationPolicy::standard)
                           .run(source, SnapshotSource::Kind::folder, target, "Laptop", {});
    expected[first.snapshotID.value().uuidString()] = capture(source);
    keepSource(first.snapshotID.value().uuidString());

    // A second backup over a changed tree: one file grows, one goes, one comes.
    std::ofstream(source + "/log.txt", std::ios::app) << "one more line\n";
    fs::remove(source + "/large.bin");
    writeAll(source + "/docs/new.txt", "written between the backups\n");
    const auto second = BackupCoordinator(ReconciliationPolicy::standard)
                            .run(source, SnapshotSource::Kind::folder, target, "Laptop", {});
    expected[second.snapshotID.value().uuidString()] = capture(source);
    keepSource(second.snapshotID.value().uuidString());

    if (keep) {
        // The repository, its key and what it holds.
        fs::copy(repositoryFolder, std::string(keep) + "/repository", fs::copy_options::recursive);
        writeAll(std::string(keep) + "/recovery-key.txt", recoveryKey + "\n");
        nlohmann::json manifest;
        for (const auto& [id, tree] : expected)
            for (const auto& [path, item] : tree)
                manifest[id].push_back({{"path", nlohmann::json::binary_t(std::vector<std::uint8_t>(
                                                     path.begin(), path.end()))},
                                        {"kind", std::string(1, item.kind)},
                                        {"mode", item.mode},
                                        {"size", item.content.size()},
                                        {"linkedWith", item.linkedWith}});
        writeAll(std::string(keep) + "/manifest.json", manifest.dump(1));
    }

    const Outcome listed = runReader(
        scratch, {"--repository", repositoryFolder, "--recovery-key", recoveryKey, "list"});
    ASSERT_EQ(listed.exitCode, 0) << readAll(scratch / "reader-errors");
    // A snapshot's file name is its UUID's hex digits, without dashes, in either case.
    const auto bareHex = [](std::string id) {
        std::erase(id, '-');
        for (char& c : id)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return id;
    };
    std::set<std::string> listedIDs;
    for (const auto& snapshot : nlohmann::json::parse(listed.output))
        listedIDs.insert(bareHex(snapshot.at("id").get<std::string>()));
    std::set<std::string> expectedIDs;
    for (const auto& [id, tree] : expected)
        expectedIDs.insert(bareHex(id));
    EXPECT_EQ(listedIDs, expectedIDs);

    for (const auto& [id, tree] : expected) {
        const std::string into = scratch / ("extracted-" + id);
        const Outcome extracted = runReader(
            scratch,
            {"--repository", repositoryFolder, "--recovery-key", recoveryKey, "extract", id, into});
        ASSERT_EQ(extracted.exitCode, 0) << readAll(scratch / "reader-errors");
        const Tree got = capture(into);
        EXPECT_EQ(got.size(), tree.size()) << "snapshot " << id;
        for (const auto& [path, item] : tree) {
            const auto found = got.find(path);
            if (found == got.end()) {
                ADD_FAILURE() << "snapshot " << id << " lacks " << path;
                continue;
            }
            EXPECT_EQ(found->second.kind, item.kind) << path;
            EXPECT_EQ(found->second.mode, item.mode) << path;
            EXPECT_TRUE(found->second.content == item.content) << path << " differs";
            EXPECT_EQ(found->second.linkedWith, item.linkedWith) << path;
        }
    }

    // Another recovery key of the same form opens nothing.
    const std::string wrongKey = RecoveryKey::generate().formatted();
    EXPECT_EQ(
        runReader(scratch, {"--repository", repositoryFolder, "--recovery-key", wrongKey, "list"})
            .exitCode,
        2);

    // One byte changed in the middle of every pack: extraction stops on damage.
    for (const auto& entry : fs::recursive_directory_iterator(repositoryFolder + "/packs")) {
        if (!entry.is_regular_file()) continue;
        std::fstream pack(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        const auto middle = static_cast<std::streamoff>(entry.file_size() / 2);
        pack.seekg(middle);
        const char byte = static_cast<char>(pack.get());
        pack.seekp(middle);
        pack.put(static_cast<char>(byte ^ 0x5a));
    }
    const Outcome tampered = runReader(
        scratch, {"--repository", repositoryFolder, "--recovery-key", recoveryKey, "extract",
                  first.snapshotID.value().uuidString(), scratch / "extracted-tampered"});
    EXPECT_EQ(tampered.exitCode, 3) << readAll(scratch / "reader-errors");
}

}  // namespace
}  // namespace tandrel::independentReaderTests
