// Each test process keeps its writer exclusions in a runtime folder and a home of its own, so
// that tests running side by side over repositories made with the same keys never
// exclude one another.

#include "platform/testing/RuntimeFolder.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <stdlib.h>

namespace {

struct PrivateRuntimeFolder {
    tandrel::TemporaryFolder folder;

    PrivateRuntimeFolder() {
        const std::string runtime = tandrel::testing::runtimeFolderIn(folder, "runtime");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("HOME", tandrel::testing::homeFolderOf(runtime).c_str(), 1);
    }
};

const PrivateRuntimeFolder runtimeFolder;

}  // namespace
