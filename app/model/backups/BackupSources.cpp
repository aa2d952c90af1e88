// What the open backup reads: its chosen folders, or the whole computer. Both are kept
// per backup in the settings, under keys that end in the repository ID.

#include "app/model/central/ProtectionModel.hpp"
#include "core/model/SettingsJSON.hpp"
#include "core/util/PathText.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel::model {

namespace {
// The settings key's stored spelling, which existing settings hold.
constexpr const char* wholeComputerKeyPrefix = "wholeMac.";
}  // namespace

void ProtectionModel::loadSources() {
    const auto on = environment_.defaults.value(settingsKey(wholeComputerKeyPrefix));
    setProtectsWholeComputer(on && on->is_boolean() && on->get<bool>());
    setWholeComputerAccess(protectsWholeComputer_
                               ? WholeComputer::access(services_.canList)
                               : WholeComputer::Access(WholeComputer::Access::granted));
    sourcesStored_ = false;
    if (const auto stored = environment_.defaults.value(settingsKey("sources."))) {
        try {
            auto chosen = SettingsJSON::decoding(*stored).decode<SourceSelection>();
            // Known before anyone is told of the folders: an empty choice protects nothing.
            sourcesStored_ = true;
            setSources(std::move(chosen));
            return;
        } catch (const DecodingError&) {
        }
    }
    // Nothing stored (or nothing readable): the folder chosen at creation, not written
    // back; without one, no folders. Never the previous backup's folders.
    SourceSelection seeded;
    if (!sourceFolder_.empty()) (void)seeded.add(sourceFolder_);
    setSources(std::move(seeded));
}

void ProtectionModel::saveSources() {
    if (summary_.repositoryID.empty()) return;
    try {
        environment_.defaults.set(settingsKey("sources."),
                                  SettingsJSON::encoding().encode(sources_));
        sourcesStored_ = true;
    } catch (const std::exception&) {
        // Encoding or storing failed: nothing is kept, and nothing is said.
    }
}

void ProtectionModel::addSource(const std::string& path, const std::string& label) {
    SourceSelection changed = sources_;
    auto refusal = changed.add(path, label);
    std::vector<std::string> replaced;
    if (refusal && refusal->kind == SourceSelection::Refusal::Kind::containsAnother) {
        // A folder that holds protected folders takes their place: its backup reads
        // everything in them too, and no file is read twice.
        const std::string standard = PathText::standardizing(path);
        for (const auto& source : sources_.sources) {
            if (standard != "/" && !PathText::isBelow(source.path, standard)) continue;
            replaced.push_back(source.label);
            changed.remove(source.path);
        }
        refusal = changed.add(path, label);
    }
    if (refusal) {
        setSourceRefusal(refusal->sentence());
        setSourceNote(std::nullopt);
        return;
    }
    const std::string added = changed.sources.back().label;
    setSources(std::move(changed));
    setSourceRefusal(std::nullopt);
    if (replaced.empty())
        setSourceNote(std::nullopt);
    else
        setSourceNote(localized(
            "%@ is protected now, in place of %@ inside it: everything in %@ is still backed up.",
            {added, Phrasing::list(replaced), replaced.size() == 1 ? "it" : "them"}));
    saveSources();
}

bool ProtectionModel::backsUpSomething() const {
    return protectsWholeComputer_ || !sources_.sources.empty() ||
           (!sourcesStored_ && !sourceFolder_.empty());
}

void ProtectionModel::removeSource(const std::string& path) {
    SourceSelection changed = sources_;
    changed.remove(path);
    setSources(std::move(changed));
    setSourceRefusal(std::nullopt);
    setSourceNote(std::nullopt);
    saveSources();
}

void ProtectionModel::setWholeComputer(bool on) {
    setProtectsWholeComputer(on);
    setWholeComputerAccess(on ? WholeComputer::access(services_.canList)
                              : WholeComputer::Access(WholeComputer::Access::granted));
    setSourceRefusal(std::nullopt);
    if (summary_.repositoryID.empty()) return;
    try {
        environment_.defaults.set(settingsKey(wholeComputerKeyPrefix), JSON(on));
    } catch (const std::exception&) {
    }
}

}  // namespace tandrel::model
