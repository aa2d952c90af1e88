/*
 * Produces the table of what a backup covers, along with two paragraphs that explain it. One
 * function builds the whole table, and the two filtered lists are cut from a fresh copy of it by
 * the flag on each entry, so together they hold exactly its entries. Names and reasons are
 * localized while the table is built, and the device word is read then too, so a list already
 * handed out keeps its old wording if the device kind changes.
 */
#include "transfer/phone/iOSCapabilities.hpp"

#include "core/wording/LocalizedText.hpp"
#include "transfer/phone/DeviceKind.hpp"

namespace tandrel::iOSCapabilities {
namespace {

// The list from all() is a temporary that lives until the loop ends and has no other holder, so
// its strings can be moved out. The flag is read before the move, and the table's order is kept.
std::vector<Item> itemsWhere(bool wantIncluded) {
    std::vector<Item> items;
    for (auto& item : all()) {
        if (item.included == wantIncluded) items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

std::vector<Item> all() {
    const std::string word = DeviceKinds::word();
    const std::string openAnywhere =
        localized("With your permission, as a file you can open anywhere");
    // The flag decides which filtered list an entry joins; its place here decides the order within
    // that list. Names are localized, and one contains the device word, so an entry's id differs
    // between languages and devices.
    return {
        {localized("Photos and videos"), true,
         localized("The whole library, including originals stored in iCloud")},
        {localized("Files"), true,
         localized("Folders you choose, from On My %@ or iCloud Drive", {word})},
        {localized("Contacts"), true, openAnywhere},
        {localized("Calendars and reminders"), true, openAnywhere},
        {localized("Messages"), false,
         localized("iOS does not let any app read them. Nothing on the App Store can back these "
                   "up")},
        {localized("Mail"), false,
         localized("Same: no app can read another app's mail. Your mail is on a server and comes "
                   "back when you sign in")},
        {localized("Health data"), false,
         localized("Readable only with permission and only in ways Apple does not permit "
                   "exporting wholesale")},
        {localized("Other apps' data"), false,
         localized("Each app's files belong to it alone. An iCloud backup covers these and "
                   "Tandrel cannot")},
        {localized("The %@ itself", {word}), false,
         localized("iOS itself and your settings come from Apple when you set it up")},
        // A watch pairs with an iPhone only, so this names the iPhone on an iPad too.
        {localized("Apple Watch data"), false,
         localized("Your Apple Watch data is included in your iPhone's own encrypted backup, not "
                   "in Tandrel.")},
    };
}

std::vector<Item> included() {
    return itemsWhere(true);
}

std::vector<Item> excluded() {
    return itemsWhere(false);
}

std::string framing() {
    return localized(
        "An %@ keeps most apps' data out of reach of every other app, including this one. What "
        "Tandrel can protect is the part that belongs to you. An iCloud backup covers most of "
        "what belongs to the apps.",
        {DeviceKinds::word()});
}

std::string alongsideICloud() {
    return localized(
        "Using both is the sensible answer. iCloud covers the whole %@. Tandrel covers your "
        "photos and files in a form you can open on a computer, keep on your own storage, and "
        "restore from without an Apple account.",
        {DeviceKinds::word()});
}

}  // namespace tandrel::iOSCapabilities
