#pragma once
// The file questions that advice and suggestions ask: whether something is there, and
// what a folder holds. Rules take a FileManager so that tests can hand in a fake
// for what a real folder cannot show (a listing that fails, say). Nothing here
// throws for what the file system answers.

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class FileManager {
public:
    struct Entry {
        std::string name;
        // Whether the entry itself is a folder (a symbolic link is not, whatever it
        // points at); nothing when that could not be read.
        std::optional<bool> isFolder;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    virtual ~FileManager() = default;

    // Whether something is at `path`, following symbolic links; nothing when not.
    // When there is, whether it is a folder.
    virtual std::optional<bool> existsAndIsFolder(const std::string& path) const = 0;
    // Every entry of the folder, hidden ones included, in the order the file system
    // gives them; nothing when the folder cannot be listed to its end.
    virtual std::optional<std::vector<Entry>> contentsOfFolder(const std::string& path) const = 0;

    bool fileExists(const std::string& path) const { return existsAndIsFolder(path).has_value(); }

    // The real file system.
    static const FileManager& standard();
};

}  // namespace tandrel
