/*
 * Makes owner-only folders for a test, first a runtime folder under the scratch folder, then a
 * home inside it. Both calls can be repeated: a folder already there is kept and its permissions
 * are set again.
 */
#include "platform/testing/RuntimeFolder.hpp"

#include <filesystem>

namespace tandrel::testing {

std::string runtimeFolderIn(const TemporaryFolder& folder, const std::string& name) {
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all);
    const std::string runtime = folder / name;
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    return runtime;
}

std::string homeFolderOf(const std::string& runtime) {
    const std::string home = runtime + "/home";
    std::filesystem::create_directories(home);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all);
    return home;
}

}  // namespace tandrel::testing
