/*
 * Holds the texts of the recovery guide: the numbered steps and the two lists of what does and
 * does not return. The shared lists are built on the first call and handed out by reference.
 * steps(bool) starts from the shared steps and, for a backup without a passphrase, rewords one of
 * them in a copy, so the shared list keeps its wording.
 */
#include "core/wording/RecoveryGuide.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

const std::vector<RecoveryGuide::Step>& RecoveryGuide::steps() {
    // A function-local static is initialised once even when several threads call at the same time,
    // and the reference handed out stays good until the program ends. In the third step the
    // button's name is looked up as a text of its own and put in for “%@”, so the guide quotes the
    // translation stored for that name.
    static const std::vector<Step> steps{
        {1, localized("Install Linux"),
         localized("A new computer may already have it. A wiped one gets it from your "
                   "distribution's installer, started from a USB stick. This part comes from the "
                   "distribution, because the system itself is not in the backup and Tandrel "
                   "does not install one."),
         true},
        {2, localized("Create your account"),
         localized("Set up your user account as the installer asks. With the same user name as "
                   "before, your home folder is where it was, so every folder that comes back "
                   "has its old place waiting for it."),
         true},
        {3, localized("Open Tandrel and point it at your backup"),
         localized("Install the tandrel package again, the way it was installed before, open "
                   "Tandrel and choose \"I Already Have a Backup\". Connect the drive, or if your "
                   "backup is in a bucket or on a server, choose \"%@\" and give the same "
                   "details and keys. Your backup does not need this computer to have seen it "
                   "before.",
                   {localized("It's in a Bucket or on a Server")}),
         false},
        {4, localized("Type your passphrase"),
         localized("The one chosen when the backup was made. If you cannot remember it, the "
                   "recovery key written down at the same time opens the same backup. Nobody, "
                   "including us, can recover either for you."),
         false},
        {5, localized("Put everything back"),
         localized("Choose Get Files Back, choose everything, and point it at your home folder. "
                   "Everything comes back into a new folder there, \"Tandrel Restore\" and the "
                   "date, with one folder for each folder that was backed up, under that "
                   "folder's own name. The file \"Where these came from.txt\" in it names the "
                   "place each one was backed up from: move what is inside each folder back to "
                   "that place."),
         false},
    };
    return steps;
}

// Returns by value because the list may be altered here. The assignment to chosen copies the
// shared steps; binding a reference instead would not compile against the const list, and casting
// that away would change the guide for every later caller.
std::vector<RecoveryGuide::Step> RecoveryGuide::steps(bool hasPassphrase) {
    std::vector<Step> chosen = steps();
    if (hasPassphrase) return chosen;
    for (Step& step : chosen) {
        // The step is found by its number, not its place in the list, so steps may be reordered
        // freely, but renumbering the passphrase step means changing this 4 too. Number and
        // isApple keep their values; title and detail are replaced together, since both speak of
        // the passphrase.
        if (step.number != 4) continue;
        step.title = localized("Type your recovery key");
        step.detail = localized(
            "The one written down, or saved to a file, when the backup was made. It opens the "
            "backup on any computer. Nobody, including us, can recover it for you.");
    }
    return chosen;
}

// Built on the first call like the steps. An item that depends on a choice the person made carries
// its condition in its own text, because this list is the same for every backup.
const std::vector<std::string>& RecoveryGuide::comesBack() {
    static const std::vector<std::string> items{
        localized("Your files, exactly as they were, including things you deleted if history "
                  "covers them"),
        // Only where that folder was chosen, which it is not unless the person ticks it:
        // never promised outright.
        localized("Applications you installed yourself in /opt, if you chose to back up that "
                  "folder"),
        localized("Preferences, licenses and configuration held in your home folder"),
    };
    return items;
}

// The counterpart of comesBack(), also the same for every backup. The keyring item states its
// exception in the text, as nothing here looks at what a backup holds.
const std::vector<std::string>& RecoveryGuide::doesNotComeBack() {
    static const std::vector<std::string> items{
        localized("The system itself, which comes from your distribution"),
        localized("Applications installed system-wide from your distribution's packages, which "
                  "reinstall from there"),
        localized("Settings kept outside your home folder, such as other users, printers and "
                  "system services, which belong to the system"),
        localized("Passwords in your login keyring, unless you backed up its folder and know its "
                  "password"),
    };
    return items;
}

}  // namespace tandrel
