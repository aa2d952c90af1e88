/*
 * Checks which folders a whole-system backup leaves out, how the full disk access answer comes
 * from one probe, and how a bundle path shows where the app runs from. Exclusions are built first
 * and then queried with path components, a root and a home folder. The access test swaps the real
 * probe for a recording function before it asks the running system.
 */
#include "core/model/WholeMac.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <unordered_set>

namespace tandrel::wholeMacTests {
namespace {

using Reason = Exclusions::Reason;
using Path = std::vector<std::string>;

// An absent repository and an empty one give the same result: the built-in system folders stay as
// they are and the user's choices pass through unchanged.
TEST(WholeMac, ExclusionsAddTheStandardizedRepository) {
    const Exclusions::Chosen chosen{{"/Users/ann/Movies"}, {"*.tmp"}, 10};
    for (const std::optional<std::string_view> none :
         {std::optional<std::string_view>(), std::optional<std::string_view>("")}) {
        const Exclusions plain = WholeMac::exclusions(chosen, none);
        EXPECT_EQ(plain.systemFolders(), WholeMac::systemFolders());
        EXPECT_EQ(plain.chosen(), chosen);
        EXPECT_EQ(plain.names(), Exclusions::defaultNames());
        EXPECT_EQ(plain.anchoredPaths(), Exclusions::defaultAnchoredPaths());
    }
    // The trailing slash is dropped before the folder is stored. Exactly one entry is added, and
    // it is found under "/srv/backups/Tandrel".
    const Exclusions withRepository = WholeMac::exclusions({}, "/srv/backups/Tandrel/");
    EXPECT_EQ(withRepository.systemFolders().size(), WholeMac::systemFolders().size() + 1);
    EXPECT_TRUE(withRepository.systemFolders().contains("/srv/backups/Tandrel"));
    EXPECT_TRUE(WholeMac::exclusions({}, "/Volumes/Drive/Backup")
                    .systemFolders()
                    .contains("/Volumes/Drive/Backup"));

    const std::string home = "/Users/ann";
    const std::string root(WholeMac::dataVolume);
    // Components are relative to the root given. The reason names the excluded folder, here "vm",
    // and not the file inside it that was asked about.
    EXPECT_EQ(withRepository.excludes(Path{"private", "var", "vm", "sleepimage"}, root, home),
              Reason::knownCache("vm"));
    EXPECT_EQ(withRepository.excludes(Path{"srv", "backups", "Tandrel", "data"}, root, home),
              Reason::knownCache("Tandrel"));
    EXPECT_EQ(withRepository.excludes(Path{"proc", "1", "status"}, "/", home),
              Reason::knownCache("proc"));
    EXPECT_EQ(withRepository.excludes(Path{"var", "cache", "apt"}, "/", home),
              Reason::knownCache("cache"));
    // Excluding var/cache does not take its neighbours with it: var/lib/dpkg stays in the backup.
    EXPECT_EQ(withRepository.excludes(Path{"var", "lib", "dpkg"}, "/", home), std::nullopt);
    EXPECT_EQ(withRepository.excludes(Path{"devices"}, "/", home), std::nullopt);
}

// The function passed to access() stands in for the real listing test, so both answers can be
// checked whoever runs the tests.
TEST(WholeMac, AccessAsksTheTestOnceAboutTheProbe) {
    std::vector<std::string> asked;
    const auto answer = [&](bool listed) {
        return WholeMac::access([&](std::string_view path) {
            asked.emplace_back(path);
            return listed;
        });
    };
    EXPECT_EQ(answer(true), WholeMac::Access::granted);
    EXPECT_EQ(answer(false), WholeMac::Access::needsFullDiskAccess);
    // Two calls leave two entries, so each call asks once and about the same path. A second
    // question in either call would lengthen this list.
    EXPECT_EQ(asked, (std::vector<std::string>{"/root", "/root"}));
    EXPECT_EQ(WholeMac::Access(WholeMac::Access::granted).sentence(), std::nullopt);
    EXPECT_EQ(WholeMac::Access(WholeMac::Access::needsFullDiskAccess).sentence(),
              "macOS keeps mail, messages, Safari and other apps' data shut until Tandrel has Full "
              "Disk Access. "
              "Without it those would be recorded as unreadable on every backup. Turn it on in "
              "System Settings, "
              "Privacy and Security, Full Disk Access.");
    // The superuser may read everything; anyone else may not list the probe.
    if (::geteuid() == 0) {
        EXPECT_EQ(WholeMac::access(), WholeMac::Access::granted);
    } else {
        EXPECT_EQ(WholeMac::access(), WholeMac::Access::needsFullDiskAccess);
    }
    EXPECT_EQ(WholeMac::fullDiskAccessSettings,
              "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles");
}

TEST(AppLocation, FromTheBundlePath) {
    // AppTranslocation anywhere in the path wins over a leading /Volumes, as the third case shows.
    // /Volumes counts only at the start, so /Users/ann/Volumes is an ordinary installed place, and
    // so is a path with no app bundle.
    const std::vector<std::pair<std::string, AppLocation>> cases = {
        {"/Applications/Tandrel.app", AppLocation::installed},
        {"/private/var/folders/x/AppTranslocation/1234/d/Tandrel.app", AppLocation::temporaryCopy},
        {"/Volumes/Tandrel/x/AppTranslocation/Tandrel.app", AppLocation::temporaryCopy},
        {"/Volumes/Tandrel/Tandrel.app", AppLocation::diskImage},
        {"/Users/ann/Volumes/Tandrel.app", AppLocation::installed},
        {"/opt/tandrel/bin", AppLocation::installed},
    };
    for (const auto& [path, location] : cases)
        EXPECT_EQ(AppLocation::of(path), location) << path;
    EXPECT_EQ(AppLocation(AppLocation::installed).sentence(), std::nullopt);
    EXPECT_TRUE(AppLocation(AppLocation::temporaryCopy)
                    .sentence()
                    ->starts_with("Tandrel is running from a temporary copy"));
    EXPECT_TRUE(AppLocation(AppLocation::diskImage).sentence()->ends_with("open it from there."));
    // Building this set needs a hash and equality for AppLocation; the two different locations
    // must remain two entries.
    const std::unordered_set<AppLocation> locations = {AppLocation::installed,
                                                       AppLocation::diskImage};
    EXPECT_EQ(locations.size(), 2u);
}

}  // namespace
}  // namespace tandrel::wholeMacTests
