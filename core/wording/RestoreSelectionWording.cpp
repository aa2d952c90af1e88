// The sentences of restore selection and restore safety.

#include "core/model/RestoreSelection.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

// The order of the checks matters: an empty path list reads as everything, so isNothing() has to
// be asked first.
std::string RestoreSelection::sentence() const {
    if (isNothing()) return localized("Nothing chosen");
    if (paths.empty()) return localized("Everything in this backup");
    // A path is itself a list of parts, and the last part is shown as the name. An empty path has
    // no last part to read, hence “One item”.
    if (paths.size() == 1)
        return paths.front().empty() ? localized("One item") : paths.front().back();
    // At least two paths remain here, so the plural fits.
    return Phrasing::grouped(static_cast<std::int64_t>(paths.size())) + " items";
}

// Only insideASourceFolder uses name and only systemLocation uses path; the other two texts take
// no value.
std::string RestoreSafety::Refusal::sentence() const {
    switch (kind) {
        case Kind::insideASourceFolder:
            return localized(
                "That folder is inside %@, which is being backed up. Your restored files would be "
                "picked up by the "
                "next backup as though they were new. Choose somewhere outside it.",
                {name});
        case Kind::systemLocation:
            return localized(
                "%@ belongs to the system and is not somewhere anything can write. Your home "
                "folder or an external drive will work.",
                {path});
        case Kind::insideTheBackup:
            return localized(
                "That folder is inside the backup itself. Restoring there would write your files "
                "into the thing "
                "holding them. Choose somewhere else.");
        case Kind::notWritable:
            return localized(
                "Tandrel cannot write there. Choose a folder you own, such as one inside your home "
                "folder.");
    }
    // Reached only when kind matches no case, and gives an empty string.
    return {};
}

}  // namespace tandrel
