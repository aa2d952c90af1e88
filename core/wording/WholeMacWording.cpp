// The sentences about whole-machine access and where the application runs from.

#include "core/model/WholeMac.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

// Nothing means access is granted and no remark is needed. Any other value gets the one text,
// which names the path through System Settings.
std::optional<std::string> WholeMac::Access::sentence() const {
    if (value_ == granted) return std::nullopt;
    return localized(
        "macOS keeps mail, messages, Safari and other apps' data shut until Tandrel has Full Disk "
        "Access. Without "
        "it those would be recorded as unreadable on every backup. Turn it on in System Settings, "
        "Privacy and "
        "Security, Full Disk Access.");
}

// The same member is defined in core/wording/WholeComputerWording.cpp with other texts, so one
// program can link only one of the two files. Both return nothing for an installed copy.
std::optional<std::string> AppLocation::sentence() const {
    switch (value_) {
        case installed:
            return std::nullopt;
        case temporaryCopy:
            return localized(
                "Tandrel is running from a temporary copy, because it is still in the folder it "
                "was downloaded to. "
                "Backups cannot run on a schedule from here. Drag Tandrel into your Applications "
                "folder and open it "
                "again.");
        case diskImage:
            return localized(
                "Tandrel is running from the disk image it arrived in. Backups cannot run on a "
                "schedule from here, "
                "and the app disappears when the image is ejected. Drag Tandrel into your "
                "Applications folder and "
                "open it from there.");
    }
    // A value that matches no case is treated as installed.
    return std::nullopt;
}

}  // namespace tandrel
