// The sentences about whole-machine access and where the application runs from.

#include "core/model/WholeComputer.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

// Nothing is returned when access is granted, as there is nothing to tell; every other value gets
// the same sentence.
std::optional<std::string> WholeComputer::Access::sentence() const {
    if (value_ == granted) return std::nullopt;
    return localized(
        "Tandrel runs as you, not as the administrator, so files that only the administrator can "
        "read are recorded as unreadable on every backup.");
}

// An installed copy needs no remark. The other two cases both rule out scheduled backups, and the
// removable drive adds that the app goes away with it.
std::optional<std::string> AppLocation::sentence() const {
    switch (value_) {
        case installed:
            return std::nullopt;
        case temporaryCopy:
            return localized(
                "Tandrel is running from a copy that is not installed. Backups cannot run on a "
                "schedule from here. Install the Tandrel package and open it again from your "
                "applications menu.");
        case diskImage:
            return localized(
                "Tandrel is running from a drive that can be removed. Backups cannot run on a "
                "schedule from here, and the app disappears when the drive is ejected. Install "
                "the Tandrel package and open it from your applications menu.");
    }
    // Covers a value that matches no case, treating it like an installed copy so that the caller
    // shows nothing.
    return std::nullopt;
}

}  // namespace tandrel
