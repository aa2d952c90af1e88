#pragma once
// A folder of the fuzz target's own under the temporary folder, made once and removed
// when the process ends, for targets that work on a real file system.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tandrel::fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        std::string name =
            (std::filesystem::temp_directory_path() / "tandrel-fuzz-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path_ = name;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tandrel::fuzz
