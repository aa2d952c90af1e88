/*
 * Holds the release checks as one fixed list and derives two views of it from the
 * checkedAutomatically flag. Most of the list comes from scripted and manual, which differ only in
 * that flag, and automatic() and byHand() each filter it through partition. All three lists are
 * function-local statics, built on the first call and then handed out by const reference. Text
 * passes through localized while items() builds its list, so later calls return the wording
 * obtained then.
 */
#include "core/policy/ReleaseChecklist.hpp"

#include "core/wording/LocalizedText.hpp"

#include <string_view>

namespace tandrel::ReleaseChecklist {
namespace {

// Both texts go through localized here, so an item whose how must stay as written, like the first
// in the list, is brace-initialised in items() instead.
Item scripted(std::string_view what, std::string_view how) {
    return {localized(what), true, localized(how)};
}

Item manual(std::string_view what, std::string_view how) {
    // The braces follow the member order of Item: what, checkedAutomatically, how. Reordering the
    // struct means changing this line, scripted and the first item of the list together.
    return {localized(what), false, localized(how)};
}

// Copies the matching items in one pass, so both halves keep the list's order and an item lands in
// exactly one of them: the 18 items split into 13 for true and 5 for false.
std::vector<Item> partition(bool checkedAutomatically) {
    std::vector<Item> chosen;
    // Calling items() here builds the full list if nothing has asked for it yet, so automatic()
    // and byHand() may be called first and in either order.
    for (const Item& item : items())
        if (item.checkedAutomatically == checkedAutomatically) chosen.push_back(item);
    return chosen;
}

}  // namespace

const std::vector<Item>& items() {
    // A local static is initialised once even when several threads arrive together. The
    // initialiser must not reach automatic() or byHand(): they call items() again while its list
    // is still being built, which is undefined behaviour.
    static const std::vector<Item> list{
        // The first item's "how" names the test programs and stays as written.
        {localized("Every test passes, including the slow fixtures"), true,
         "The release script runs every test program with the slow fixtures switched on and "
         "stops at the first failure"},
        scripted("A backup made by this build restores byte for byte",
                 "The round-trip gate backs up a sample tree with this build, restores it into a "
                 "fresh folder and compares every byte and every piece of metadata"),
        scripted("The app launches from the built bundle",
                 "The launch gate starts the built application with --login-status and checks "
                 "that it answers and quits cleanly"),
        scripted("Signed, hardened, notarized and stapled",
                 "The signing gate checks the signature and the hardened runtime, submits the "
                 "archive for notarization and checks that the ticket is stapled"),
        scripted("Ten thousand randomised fault-injection runs, zero corrupted repositories",
                 "The fault-injection gate runs ten thousand backups against a destination that "
                 "fails at random moments and verifies every repository afterwards"),
        scripted("The claims the scripts know how to check still hold",
                 "The claims script checks every claim on the site that has a test behind it "
                 "against this build"),
        scripted("The format document is enough to read a backup with",
                 "The format gate reads a backup made by this build with a reader written from "
                 "the format document alone"),
        scripted("The App Store configuration builds, is sandboxed, and has no updater in it",
                 "The store build gate builds that configuration, checks its sandbox entitlement "
                 "and looks for the updater in the bundle"),
        scripted("The iPhone app, the Watch app and the complication all build",
                 "The companion build gate builds each of them for release"),
        scripted("The key in the shipped app accepts our updates and refuses everything else",
                 "The update gate offers the shipped app an update signed with our key, which it "
                 "must accept, and one signed with another key, which it must refuse"),
        scripted("The appcast entry is signed and the version is new",
                 "The appcast script checks the entry's signature and that its version is above "
                 "every version published before"),
        scripted("The download link points at the notarized archive",
                 "The publish script downloads from the link on the site and compares the file "
                 "with the notarized archive"),
        manual("Somebody has restored a real file on a real computer from this build",
               "By hand. The tests restore into scratch folders; somebody has to get a real file "
               "back on a real computer the way a user would"),
        scripted("Every button the script can see carries a name, and iOS text scales",
                 "The accessibility audit looks for controls without a name in every window and "
                 "renders the iOS screens at the largest text size"),
        manual("Somebody has used the app with VoiceOver turned on",
               "By hand. A script finds a missing name, not whether the app makes sense when it "
               "is heard rather than seen"),
        manual("The recovery key screen has been read by somebody who did not write it",
               "By hand. It is the one screen where a confusing sentence costs somebody "
               "everything"),
        manual("Somebody has read every sentence on the site against what the app does",
               "By hand. Only a person can tell whether a sentence promises what the app does"),
        manual("The update signing key is backed up somewhere offline",
               "By hand. Losing it means no update can ever be shipped to anybody already "
               "running Tandrel"),
    };
    return list;
}

const std::vector<Item>& automatic() {
    static const std::vector<Item> list = partition(true);
    return list;
}

// An item added with manual in items() shows up here by itself, and one added with scripted in
// automatic(); only the counts in the header's comments need changing by hand.
const std::vector<Item>& byHand() {
    static const std::vector<Item> list = partition(false);
    return list;
}

}  // namespace tandrel::ReleaseChecklist
