#include "core/model/PhoneBackupInProgress.hpp"

#include "core/model/PhoneBackups.hpp"
#include "platform/plist/PropertyList.hpp"

#include <optional>

namespace tandrel {
namespace {

// The device folder holding `path`: the phone-backup folder `root`, "/" and the first
// non-empty part below it; nothing outside it or for the folder itself.
std::optional<std::string> deviceFolder(std::string_view path, const std::string& root) {
    if (path.size() <= root.size() || !path.starts_with(root) || path[root.size()] != '/')
        return std::nullopt;
    std::string_view rest = path.substr(root.size() + 1);
    while (rest.starts_with('/'))
        rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    return root + "/" + std::string(rest.substr(0, rest.find('/')));
}

bool isFinished(const std::string& folder) {
    const auto status = PropertyListDictionary::read(folder + "/Status.plist",
                                                     PhoneBackupInProgress::statusFileSizeLimit);
    return status && status->string("SnapshotState") == "finished";
}

}  // namespace

PhoneBackupInProgress::PhoneBackupInProgress(const std::string& home)
    : root_(PhoneBackups::folder(home)) {}

bool PhoneBackupInProgress::shouldSkip(std::span<const std::string> components,
                                       std::string_view under) {
    std::string path(under);
    if (path.ends_with('/')) path.pop_back();
    for (const std::string& component : components)
        path.append("/").append(component);
    const auto folder = deviceFolder(path, root_);
    if (!folder) return false;
    {
        const std::lock_guard guard(answers_.lock);
        if (const auto found = answers_.held.find(*folder); found != answers_.held.end())
            return found->second;
    }
    const bool skip = !isFinished(*folder);
    // Another caller may have answered meanwhile; the first answer stands, so no
    // device is half skipped.
    const std::lock_guard guard(answers_.lock);
    return answers_.held.try_emplace(*folder, skip).first->second;
}

}  // namespace tandrel
