// What the model offers a new user: the suggested folders, ticked and applied to the
// open backup's folders, the photo-library question, and the end of the onboarding.

#include "app/model/central/ProtectionModel.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/PhotoLibraryAdvice.hpp"
#include "platform/files/FileManager.hpp"

#include <algorithm>

namespace tandrel::model {

std::vector<FirstRunSuggestions::Suggestion> ProtectionModel::availableSuggestions() const {
    std::vector<FirstRunSuggestions::Suggestion> available;
    for (const auto& suggestion : FirstRunSuggestions::all(environment_.homeFolder))
        if (!suggestion.paths(environment_.homeFolder, FileManager::standard()).empty())
            available.push_back(suggestion);
    if (auto phones = FirstRunSuggestions::phoneBackups(phoneBackups_))
        available.push_back(std::move(*phones));
    return available;
}

void ProtectionModel::toggleSuggestion(const FirstRunSuggestions::Suggestion& suggestion) {
    TextSet changed = suggested_;
    if (!changed.erase(suggestion.relativePath())) changed.insert(suggestion.relativePath());
    setSuggested(std::move(changed));
}

void ProtectionModel::applySuggestions() {
    // Some suggestions lie inside others (the keyring inside App data, a Snap browser's
    // profile inside Snap apps): one ticked inside a ticked one is held by it already,
    // and one left unticked inside a ticked one is left out of it, so that what the
    // ticks say is what the backup holds.
    std::vector<std::string> ticked;
    std::vector<std::string> tickedNames;  // beside ticked, one a path
    std::vector<std::string> unticked;
    for (const auto& suggestion : availableSuggestions()) {
        const bool isTicked = suggested_.contains(suggestion.relativePath());
        const auto paths = suggestion.paths(environment_.homeFolder, FileManager::standard());
        for (const auto& path : paths) {
            (isTicked ? ticked : unticked).push_back(path);
            // A suggestion of one folder is listed under its own name ("App data"), not
            // the folder's (".local/share" would read "share").
            if (isTicked)
                tickedNames.push_back(paths.size() == 1 ? suggestion.name : std::string());
        }
    }
    // Before a backup is made the folders are what the ticks say at this press: one that
    // failed (a folder that could not be written, say) left those of its own press.
    if (summary_.repositoryID.empty()) setSources({});
    for (std::size_t index = 0; index < ticked.size(); ++index) {
        if (LeftOut::isInside(ticked[index], ticked)) continue;
        // A ticked folder that is protected already is what the tick asks for: nothing
        // was refused, and nothing is said.
        const std::string standard = PathText::standardizing(ticked[index]);
        const auto& chosen = sources_.sources;
        if (std::any_of(chosen.begin(), chosen.end(), [&](const SourceSelection::Source& source) {
                return source.path == standard;
            }))
            continue;
        addSource(ticked[index], tickedNames[index]);
    }
    for (const std::string& path : unticked)
        if (LeftOut::isInside(path, ticked)) leftOut_->addFolder(path);
}

bool ProtectionModel::protectsPhotoLibrary() const {
    for (const auto& source : sources_.sources) {
        if (PhotoLibraryAdvice::isPhotoLibrary(source.path)) return true;
        // A folder that cannot be listed counts as empty.
        std::vector<std::string> names;
        if (const auto entries = FileManager::standard().contentsOfFolder(source.path))
            for (const auto& entry : *entries)
                names.push_back(entry.name);
        if (PhotoLibraryAdvice::containsPhotoLibrary(source.path, names)) return true;
    }
    return false;
}

void ProtectionModel::finishOnboarding() {
    try {
        environment_.defaults.set("sawOnboarding", JSON(true));
    } catch (const std::exception&) {
        // Not kept: the onboarding shows again at the next start, nothing worse.
    }
    setShowingOnboarding(false);
    startUpdateChecks();
}

}  // namespace tandrel::model
