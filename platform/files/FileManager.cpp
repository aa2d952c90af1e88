/*
 * Answers the file questions from the real file system through std::filesystem, using its error
 * codes so that a failed look becomes an empty result. One stateless object, made on first use,
 * serves every caller.
 */
#include "platform/files/FileManager.hpp"

#include <filesystem>
#include <system_error>

namespace tandrel {
namespace {

namespace fs = std::filesystem;

class StandardFileManager final : public FileManager {
public:
    std::optional<bool> existsAndIsFolder(const std::string& path) const override {
        // The system reads a path only up to a NUL byte, so "/a\0b" would be answered for "/a".
        if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
        std::error_code error;
        const fs::file_status status = fs::status(path, error);
        // The status is that of a link's target, so a dangling link counts as nothing there.
        if (error || !fs::exists(status)) return std::nullopt;
        return fs::is_directory(status);
    }

    std::optional<std::vector<Entry>> contentsOfFolder(const std::string& path) const override {
        if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
        try {
            std::error_code error;
            fs::directory_iterator it(path, error);
            if (error) return std::nullopt;
            std::vector<Entry> entries;
            for (; it != fs::directory_iterator(); it.increment(error)) {
                if (error) return std::nullopt;
                Entry entry{it->path().filename().native(), std::nullopt};
                std::error_code kindError;
                const fs::file_status status = it->symlink_status(kindError);
                // An entry whose kind cannot be read stays in the list, with isFolder empty.
                if (!kindError) entry.isFolder = fs::is_directory(status);
                entries.push_back(std::move(entry));
            }
            // A failed increment makes the iterator equal to the end one and the loop stops as if
            // finished; this check keeps a partial list from passing as whole.
            if (error) return std::nullopt;
            return entries;
        } catch (const std::exception&) {
            return std::nullopt;  // out of memory: as if the folder could not be listed
        }
    }
};

}  // namespace

const FileManager& FileManager::standard() {
    static const StandardFileManager manager;
    return manager;
}

}  // namespace tandrel
