// Each test process keeps its writer exclusions in a runtime folder of its own, so
// that tests running side by side over repositories made with the same keys never
// exclude one another.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct PrivateRuntimeFolder {
    std::string path;

    PrivateRuntimeFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tandrel-runtime-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        path = pattern;
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~PrivateRuntimeFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

const PrivateRuntimeFolder runtimeFolder;

}  // namespace
