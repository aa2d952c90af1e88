// At an open-files limit the program cannot raise, a backup that could not open a file,
// or could not write to its backup folder, tells the person this account's limit with
// its number and how to raise it: quitting other programs gives this process nothing.

#include "engine/UnreadableItem.hpp"
#include "engine/fs/tests/TestSupport.hpp"
#include "platform/system/ProcessInfo.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/DestinationError.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

namespace tandrel::openFilesLimitTests {
namespace {

// In a process of its own whose hard limit is `limit`, as the programs start (raising
// the limit as far as they may): what it raised it to, what a write to the backup folder
// and the opening of a readable file say once no descriptor is left.
std::string toldAt(rlim_t limit, const std::string& backupFolder, const std::string& file) {
    const rlimit lowered{limit, limit};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) return "exception: the limit was not lowered";
    std::string told = "raised to " + std::to_string(ProcessInfo::raiseOpenFilesLimit()) + "\n";
    const auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), backupFolder, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
    // Made now, while the sanitizers may still take a descriptor to check its type.
    DestinationError writing = DestinationError::interrupted();
    std::vector<int> taken;
    for (int descriptor = ::dup(0); descriptor >= 0; descriptor = ::dup(0))
        taken.push_back(descriptor);
    try {
        destination->openWrite(*RepoPath::make({"written"}));
    } catch (const DestinationError& error) {
        writing = error;
    }
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const UnreadableFiles::Item item = unreadableItem(file, opened < 0 ? errno : 0, {});
    if (opened >= 0) ::close(opened);
    for (const int descriptor : taken)
        ::close(descriptor);
    return told + RepositoryPresentation::sentence(writing) + "\n" +
           UnreadableFiles::sentence({&item, 1}, 1).value_or("nothing left out");
}

TEST(OpenFilesLimit, APersonIsToldTheLimitWithItsNumberAndHowToRaiseIt) {
    TemporaryFolder folder;
    const std::string file = folder / "readable.txt";
    std::ofstream(file) << "readable";
    const std::string raise =
        "raise it to at least 1,024 files: the command ulimit -n shows it, and a higher nofile "
        "line in /etc/security/limits.conf raises it from the next login";
    for (const rlim_t limit : {rlim_t{12}, rlim_t{24}})
        for (const bool ordinary : {false, true}) {
            SCOPED_TRACE(std::to_string(limit) + (ordinary ? " as an ordinary user" : ""));
            // A backup folder of its own, made by whoever writes it.
            const std::string backupFolder =
                folder / ("backup-" + std::to_string(limit) + (ordinary ? "-ordinary" : ""));
            const std::string told = testing::runInChild([&] {
                const auto body = [&] { return toldAt(limit, backupFolder, file); };
                return ordinary ? testing::runAsOrdinaryUser(body) : body();
            });
            const std::string number = std::to_string(limit);
            EXPECT_THAT(told, ::testing::StartsWith("raised to " + number + "\n"));
            EXPECT_THAT(told, ::testing::ContainsRegex(
                                  "\nTandrel reached this account's limit of " + number +
                                  " open files while it worked on [^\n]*written[^\n]*, which is "
                                  "no fault of the drive\\. To go on, "));
            EXPECT_THAT(told, ::testing::HasSubstr(raise + "; then try again.\n"));
            EXPECT_THAT(told, ::testing::EndsWith(
                                  "\n1 file could not be read and is not in this backup: " + file +
                                  " (this account's limit of " + number +
                                  " open files was reached). The next backup tries it again. To "
                                  "have those that met this account's open-files limit, " +
                                  raise + "."));
            EXPECT_THAT(told, ::testing::Not(::testing::HasSubstr("quit programs")));
        }
}

}  // namespace
}  // namespace tandrel::openFilesLimitTests
