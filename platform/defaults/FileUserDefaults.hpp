#pragma once
// Settings kept in one JSON file, "defaults.json", in a folder of their own.
//
// Every call looks at the file afresh, and every change is a read, a change of one
// key and an atomic replacement (temporary file, flush, rename, flush of the folder)
// under an exclusive lock on the folder, so several stores on one folder, in one
// process or several, never lose each other's keys. What the file held is kept parsed
// for as long as the file stands as it was read (the same file, size and times), so
// that a read costs what it reads rather than the whole file. A file changed so recently
// that a later change could leave its times as they are is read again at each read, and
// parsed again only when its bytes are not the ones parsed (or written) last, so a change
// of one small key does not cost a parse of a large file.
// A file that cannot be parsed is set aside under a new name before a change replaces
// it, and reported; a file that cannot be read at all is never replaced.

#include "platform/defaults/UserDefaults.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {

namespace detail {
struct ParsedSettingsFile;
}

class FileUserDefaults final : public UserDefaults {
public:
    // Told of problems that do not stop a call (an unreadable or set-aside file).
    using ProblemReport = std::function<void(const std::string& sentence)>;

    // The folder is made (private to the user) on the first change.
    explicit FileUserDefaults(std::string folder, ProblemReport reportProblem = {});

    // $XDG_CONFIG_HOME/tandrel when that is an absolute path, else $HOME/.config/tandrel.
    static std::string standardFolder();

    const std::string& filePath() const { return file_; }

    std::optional<nlohmann::json> value(std::string_view key) const override;
    std::shared_ptr<const nlohmann::json> sharedValue(std::string_view key) const override;
    void set(std::string_view key, const nlohmann::json& value) override;
    // The file's identity while its parsing is kept; nothing for a file changed so
    // recently that it is parsed at each read, or one that is missing or damaged.
    std::optional<std::string> stamp() const override;

private:
    std::string folder_;
    std::string file_;
    ProblemReport reportProblem_;
    // The last parsing of the file, with the file's identity when it was read.
    mutable std::mutex parsedMutex_;
    mutable std::shared_ptr<const detail::ParsedSettingsFile> parsed_;
};

}  // namespace tandrel
