// The sentences of source selection.

#include "core/model/SourceSelection.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

// Every case puts label into its text, so a refusal needs it whatever its kind.
std::string SourceSelection::Refusal::sentence() const {
    switch (kind) {
        case Kind::alreadyChosen:
            return localized("That folder is already being protected, as %@.", {label});
        case Kind::insideAnother:
            return localized(
                "That folder is already inside %@, which is being protected, so its contents are "
                "already in your "
                "backup.",
                {label});
        case Kind::containsAnother:
            // The text names the folder twice, and each plain “%@” takes the next value, so label
            // is passed twice.
            return localized(
                "That folder contains %@, which is already being protected. Remove %@ first, or "
                "choose a folder that "
                "does not contain it.",
                {label, label});
    }
    // A kind without a case shows the bare label.
    return label;
}

}  // namespace tandrel
