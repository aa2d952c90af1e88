// Folders moved while a backup walks, each move made by a process of its own at a moment
// the walk itself decides (the file it has just reached), and the version restored:
// every file comes back as it was before the backup or as it is after it, or the
// backup named it or a folder above it; nothing is read from outside the source; and
// the next backup holds everything as it is.

#include "restore/RepositoryRestoreSource.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/tests/TestRepository.hpp"

#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel::movedDuringBackupTests {
namespace {

// Two chains below the source, "A" and "B": <chain>/c/c/…/c, `depth` folders named "c",
// the one at level L holding the file "<chain><L>", the deepest also "leaf-<chain>".
// The walk goes down one chain (known by the leaf it reaches first) before it enters
// the other, which until then lies wholly ahead of it.
constexpr std::size_t depth = 200;

std::string chainFolder(const std::string& source, char chain, std::size_t level) {
    std::string path = source + "/" + chain;
    for (std::size_t i = 0; i < level; ++i)
        path += "/c";
    return path;
}

// The same folder by its path below the source.
std::string chainBelow(char chain, std::size_t level) {
    return chainFolder("", chain, level).substr(1);
}

std::string fileName(char chain, std::size_t level) {
    return std::string(1, chain) + std::to_string(level);
}

void write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

void makeChains(const std::string& source) {
    for (const char chain : {'A', 'B'}) {
        std::filesystem::create_directories(chainFolder(source, chain, depth));
        for (std::size_t level = 0; level <= depth; ++level) {
            write(chainFolder(source, chain, level) + "/" + fileName(chain, level),
                  std::string(1, chain) + " level " + std::to_string(level));
        }
        write(chainFolder(source, chain, depth) + "/leaf-" + chain,
              std::string(1, chain) + " leaf");
    }
}

// Every file below `root`, by its path below it, with its content; links not followed.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (auto item = std::filesystem::recursive_directory_iterator(root);
         item != std::filesystem::recursive_directory_iterator(); ++item) {
        if (item->is_symlink() || !item->is_regular_file()) continue;
        std::ifstream in(item->path(), std::ios::binary);
        files[std::filesystem::relative(item->path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// One change a mover makes.
struct Move {
    enum class Kind { rename, link, unlink } kind;
    std::string from;  // rename: the item moved; link: the link's target; unlink: the link
    std::string to;    // rename: where it goes; link: where the link is made
};
using Step = std::vector<Move>;

// Where moves take things: a folder beside the source, and one a link may point at.
struct Places {
    std::string source;
    std::string outside;
    std::string decoy;
};

// A process of its own that makes each step when told and says when it is done: the
// backup waits for it, so the moment of each move is the walk's, however the machine
// schedules either. Everything it does is made ready before it is started.
class Mover {
public:
    // `steps[i][s]`: step s when the walk went down chain "AB"[i] first.
    explicit Mover(std::array<std::vector<Step>, 2> steps) : steps_(std::move(steps)) {
        int toMover[2];
        int fromMover[2];
        EXPECT_EQ(::pipe2(toMover, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(fromMover, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toMover[1]);
            ::close(fromMover[0]);
            serve(toMover[0], fromMover[1]);
        }
        ::close(toMover[0]);
        ::close(fromMover[1]);
        tell_ = toMover[1];
        hear_ = fromMover[0];
    }
    Mover(const Mover&) = delete;
    Mover& operator=(const Mover&) = delete;
    ~Mover() {
        ::close(tell_);
        ::close(hear_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // Makes step `step` and waits until it is made; false when a change failed.
    bool make(std::size_t step, char firstChain) {
        const char order[2] = {static_cast<char>(step), firstChain};
        char answer = 0;
        return ::write(tell_, order, 2) == 2 && ::read(hear_, &answer, 1) == 1 && answer == 'y';
    }

private:
    // In the child: only system calls on what was made ready before the fork.
    [[noreturn]] void serve(int orders, int answers) {
        char order[2];
        while (::read(orders, order, 2) == 2) {
            const Step& step = steps_[order[1] == 'A' ? 0 : 1][static_cast<std::size_t>(order[0])];
            bool made = true;
            for (const Move& move : step) {
                const char* from = move.from.c_str();
                const char* to = move.to.c_str();
                if (move.kind == Move::Kind::rename) made = made && ::rename(from, to) == 0;
                if (move.kind == Move::Kind::link) made = made && ::symlink(from, to) == 0;
                if (move.kind == Move::Kind::unlink) made = made && ::unlink(from) == 0;
            }
            const char answer = made ? 'y' : 'n';
            if (::write(answers, &answer, 1) != 1) break;
        }
        ::_exit(0);
    }

    std::array<std::vector<Step>, 2> steps_;
    pid_t pid_ = -1;
    int tell_ = -1;
    int hear_ = -1;
};

struct Case {
    std::string name;
    // The steps, for the chain the walk goes down first and the one ahead of it. The
    // first is made when the walk reaches the first leaf, at the bottom of its chain.
    std::function<std::vector<Step>(const Places&, char first, char ahead)> steps;
    // The second, when there is one, when the walk reaches this level's file in the
    // chain ahead.
    std::optional<std::size_t> secondAtAheadLevel;
    // A folder, below the source as it is after the backup, whose files the version
    // must hold as they are then: what was moved where the walk had already listed.
    std::function<std::string(char first, char ahead)> heldAsItIsNow;
    bool namesNothing = false;
};

std::string below(const std::string& source, const std::string& path) {
    return path == source ? std::string() : path.substr(source.size() + 1);
}

TEST(MovedDuringBackup, EveryFileComesBackAsItWasOrAsItIsOrIsNamed) {
    using Kind = Move::Kind;
    const auto rename = [](std::string from, std::string to) {
        return Move{Kind::rename, std::move(from), std::move(to)};
    };
    // An ancestor of the file at the bottom, renamed where it lies.
    const auto ancestorRenamed = [&](std::size_t levelsUp) {
        return Case{
            "an ancestor renamed " + std::to_string(levelsUp) + " levels up",
            [=](const Places& at, char first, char) {
                const std::size_t level = depth + 1 - levelsUp;
                return std::vector<Step>{
                    {rename(chainFolder(at.source, first, level),
                            chainFolder(at.source, first, level - 1) + "/renamed")}};
            },
            std::nullopt,
            [=](char first, char) { return chainBelow(first, depth - levelsUp) + "/renamed"; }};
    };
    const Case cases[] = {
        ancestorRenamed(1),
        ancestorRenamed(40),
        ancestorRenamed(200),
        {"a folder ahead moved into a folder the walk has set aside",
         [&](const Places& at, char first, char ahead) {
             return std::vector<Step>{{rename(chainFolder(at.source, ahead, 150),
                                              chainFolder(at.source, first, 60) + "/moved-in")}};
         },
         std::nullopt, [](char first, char) { return chainBelow(first, 60) + "/moved-in"; }},
        {"a folder moved out before its folder is listed and back while it is read",
         [&](const Places& at, char, char ahead) {
             return std::vector<Step>{
                 {rename(chainFolder(at.source, ahead, 150), at.outside + "/held")},
                 {rename(at.outside + "/held", chainFolder(at.source, ahead, 150))}};
         },
         149, [](char, char ahead) { return chainBelow(ahead, 150); }},
        {"an ancestor swapped for a link to outside and back",
         [&](const Places& at, char first, char) {
             const std::string folder = chainFolder(at.source, first, 100);
             return std::vector<Step>{
                 {rename(folder, at.outside + "/held"), Move{Kind::link, at.decoy, folder}},
                 {Move{Kind::unlink, folder, {}}, rename(at.outside + "/held", folder)}};
         },
         1,
         {}},
        {"an ancestor moved into the chain still ahead",
         [&](const Places& at, char first, char ahead) {
             return std::vector<Step>{{rename(chainFolder(at.source, first, 50),
                                              chainFolder(at.source, ahead, 10) + "/m")}};
         },
         std::nullopt, [](char, char ahead) { return chainBelow(ahead, 10) + "/m"; }},
        {"a folder ahead moved away for good",
         [&](const Places& at, char, char ahead) {
             return std::vector<Step>{
                 {rename(chainFolder(at.source, ahead, 100), at.outside + "/gone")}};
         },
         std::nullopt,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TemporaryFolder folder;
        const Places at{folder / "source", folder / "outside", folder / "decoy"};
        for (const std::string& place : {at.source, at.outside, at.decoy})
            std::filesystem::create_directories(place);
        makeChains(at.source);
        // Where a link put in a folder's place leads: files named as the chain's, which
        // must never be read.
        write(at.decoy + "/" + fileName('A', 101), "decoy");
        write(at.decoy + "/" + fileName('B', 101), "decoy");
        auto repository = testing::createRepository(folder / "repository", Date(800'000'000));
        RepositoryBackupTarget target(*repository);
        BackupCoordinator coordinator(ReconciliationPolicy::standard);
        const Exclusions exclusions({}, {}, Exclusions::Chosen{}, {});
        PhoneBackupInProgress phoneBackups(folder.path());
        const std::vector<BackupCoordinator::Root> roots = {
            {at.source, std::nullopt, SnapshotSource::Kind::folder}};
        const auto backUp = [&](const BackupCoordinator::Progress& progress) {
            return coordinator.run(roots, target, "Test Computer", std::nullopt, exclusions,
                                   phoneBackups, progress, false, {}, folder.path());
        };
        // A first backup, so that the files the walk meets where they were are taken
        // from it and only what it meets at a new place is read.
        backUp({});

        const auto before = filesBelow(at.source);
        std::optional<char> first;
        std::size_t made = 0;
        std::optional<BackupCoordinator::Result> ran;
        {
            std::array<std::vector<Step>, 2> steps = {c.steps(at, 'A', 'B'), c.steps(at, 'B', 'A')};
            const std::size_t wanted = steps[0].size();
            Mover mover(std::move(steps));
            const auto progress = [&](const BackupProgressReport& report) {
                const std::string name = report.currentPath.value_or("");
                if (made == 0 && name.starts_with("leaf-")) {
                    first = name.back();
                    ASSERT_TRUE(mover.make(made++, *first));
                } else if (made == 1 && c.secondAtAheadLevel &&
                           name == fileName(*first == 'A' ? 'B' : 'A', *c.secondAtAheadLevel)) {
                    ASSERT_TRUE(mover.make(made++, *first));
                }
            };
            ASSERT_NO_THROW(ran = backUp(progress));
            ASSERT_EQ(made, wanted);
        }
        const auto after = filesBelow(at.source);
        const BackupCoordinator::Result& backup = *ran;
        const char ahead = *first == 'A' ? 'B' : 'A';

        // Every named item is known here: its folder covers every file below it.
        ASSERT_EQ(backup.stats.unreadableFiles, backup.unreadable.size())
            << backup.unreadableSentence().value_or("");
        std::vector<std::string> named;
        for (const auto& item : backup.unreadable) {
            EXPECT_EQ(item.cause, UnreadableFiles::Cause::changedDuringBackup) << item.path;
            named.push_back(below(at.source, item.path));
        }
        if (c.namesNothing)
            EXPECT_EQ(backup.unreadableSentence(), std::nullopt);
        else
            EXPECT_NE(backup.unreadableSentence(), std::nullopt);
        const auto isNamed = [&](const std::string& path) {
            return std::any_of(named.begin(), named.end(), [&](const std::string& name) {
                return name.empty() || path == name || path.starts_with(name + "/");
            });
        };

        RepositoryRestoreSource reading(*repository);
        const std::string restoredTo = folder / "restored";
        const auto restore =
            RestoreCoordinator().restore(backup.snapshotID, reading, restoredTo, {});
        EXPECT_TRUE(restore.failures.empty());
        const auto restored = filesBelow(restoredTo);
        std::map<std::string, std::string> whereBefore;
        std::map<std::string, std::string> whereAfter;
        for (const auto& [path, content] : before)
            whereBefore[content] = path;
        for (const auto& [path, content] : after)
            whereAfter[content] = path;
        std::set<std::string> contents;
        for (const auto& [content, path] : whereBefore)
            contents.insert(content);
        for (const auto& [content, path] : whereAfter)
            contents.insert(content);
        std::size_t missing = 0;
        for (const std::string& content : contents) {
            const auto was = whereBefore.find(content);
            const auto is = whereAfter.find(content);
            const auto restoredAt = [&](const auto& where, const auto& end) {
                if (where == end) return false;
                const auto found = restored.find(where->second);
                return found != restored.end() && found->second == content;
            };
            // Gone from the source, it may be gone from the version: as it is now.
            if (is == whereAfter.end() || restoredAt(was, whereBefore.end()) ||
                restoredAt(is, whereAfter.end()))
                continue;
            if ((was != whereBefore.end() && isNamed(was->second)) ||
                (is != whereAfter.end() && isNamed(is->second)))
                continue;
            if (++missing <= 3)
                ADD_FAILURE() << "neither restored nor named: "
                              << (was != whereBefore.end() ? was->second : is->second);
        }
        EXPECT_EQ(missing, 0u);
        // Nothing comes back that was never at its place, nor anything from outside.
        for (const auto& [path, content] : restored) {
            const auto was = before.find(path);
            const auto is = after.find(path);
            EXPECT_TRUE((was != before.end() && was->second == content) ||
                        (is != after.end() && is->second == content))
                << path << ": " << content;
        }
        if (c.heldAsItIsNow) {
            // What was moved where the walk had listed is read where it is now.
            const std::string held = c.heldAsItIsNow(*first, ahead);
            std::size_t heldFiles = 0;
            for (const auto& [path, content] : after) {
                if (!path.starts_with(held + "/")) continue;
                ++heldFiles;
                const auto found = restored.find(path);
                EXPECT_TRUE(found != restored.end() && found->second == content) << path;
            }
            EXPECT_GT(heldFiles, 0u) << held;
        }

        // The next backup takes everything whole, as it is now.
        const auto next = backUp({});
        EXPECT_EQ(next.stats.unreadableFiles, 0u) << next.unreadableSentence().value_or("");
        const std::string nextTo = folder / "restored-next";
        RestoreCoordinator().restore(next.snapshotID, reading, nextTo, {});
        EXPECT_EQ(filesBelow(nextTo), after);
    }
}

}  // namespace
}  // namespace tandrel::movedDuringBackupTests
