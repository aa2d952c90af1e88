/*
 * Keeps a window size and a pane in the user defaults as two JSON objects under separate keys.
 * Writing swallows standard exceptions, and reading checks the shape of the value and gives
 * nothing when it doesn't match. A location pane is translated both ways through the list of
 * locations: from identifier to path when stored, from path to the present identifier when read.
 */
#include "app/ui/window/WindowMemory.hpp"

#include <algorithm>
#include <string>

namespace tandrel::views::WindowMemory {
namespace {

// These names are the stored format. The pane function compares against the same words written out
// again, so a changed name must be changed there too, and values already stored under the old name
// will no longer be read.
constexpr std::pair<Pane::Kind, std::string_view> paneNames[] = {
    {Pane::Kind::overview, "overview"},
    {Pane::Kind::location, "location"},
    {Pane::Kind::restore, "restore"},
    {Pane::Kind::history, "history"},
};

}  // namespace

void storeOpenSize(UserDefaults& defaults, QSize size) {
    // QSize counts as empty when either side is zero or less; the size stored earlier then stays.
    if (size.isEmpty()) return;
    try {
        defaults.set(std::string(openSizeKey),
                     nlohmann::json{{"width", size.width()}, {"height", size.height()}});
    } catch (const std::exception&) {
    }
}

std::optional<QSize> openSize(const UserDefaults& defaults) {
    const auto stored = defaults.value(std::string(openSizeKey));
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto width = stored->find("width");
    const auto height = stored->find("height");
    if (width == stored->end() || height == stored->end() || !width->is_number_integer() ||
        !height->is_number_integer())
        return std::nullopt;
    // The integer checks above must come first, since get throws on a value of another type and
    // nothing here catches it.
    const QSize size(width->get<int>(), height->get<int>());
    if (size.width() < 1 || size.height() < 1) return std::nullopt;
    return size;
}

void storePane(UserDefaults& defaults, const Pane& pane, const model::Locations& locations) {
    nlohmann::json stored = nlohmann::json::object();
    for (const auto& [kind, name] : paneNames)
        if (kind == pane.kind()) stored["kind"] = std::string(name);
    if (pane.kind() == Pane::Kind::location) {
        const auto& list = locations.locations();
        const auto found = std::find_if(list.begin(), list.end(), [&](const auto& location) {
            return location.id == pane.locationID();
        });
        // Returning before the set leaves the previously stored pane in place when the location is
        // no longer listed.
        if (found == list.end()) return;
        stored["path"] = found->path;
    }
    try {
        defaults.set(std::string(paneKey), stored);
    } catch (const std::exception&) {
    }
}

std::optional<Pane> pane(const UserDefaults& defaults, const model::Locations& locations) {
    const auto stored = defaults.value(std::string(paneKey));
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto kind = stored->find("kind");
    if (kind == stored->end() || !kind->is_string()) return std::nullopt;
    const std::string name = kind->get<std::string>();
    if (name == "overview") return Pane::overview();
    if (name == "restore") return Pane::restore();
    if (name == "history") return Pane::history();
    // Only a location needs a path, so the three fixed panes have already returned without looking
    // for one.
    const auto path = stored->find("path");
    if (name != "location" || path == stored->end() || !path->is_string()) return std::nullopt;
    for (const auto& location : locations.locations())
        if (location.path == path->get<std::string>()) return Pane::location(location.id);
    return std::nullopt;
}

}  // namespace tandrel::views::WindowMemory
