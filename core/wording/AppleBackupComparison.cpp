/*
 * Recognizes a Time Machine drive by the names at its top level and supplies the fixed texts shown
 * about Time Machine. The texts and the table are function-local statics: the first call
 * translates them through localized(), and later calls return a reference to the same object. That
 * makes the first call safe from several threads at once and keeps the references valid until the
 * program's statics are destroyed. It also fixes the language at the first call, so a later change
 * of locale does not reach texts already built.
 */
#include "core/wording/AppleBackupComparison.hpp"

#include "core/wording/LocalizedText.hpp"

#include <algorithm>
#include <string_view>

namespace tandrel {

// One matching name is enough, and an empty list gives false. The first two tests rest on names
// specific to Time Machine: a "Backups.backupdb" entry must match in full, while
// "Mac.backupbundle" matches by its ending.
bool ImportFromAppleBackupDrive::looksLikeAppleBackupDrive(std::span<const std::string> entries) {
    const auto any = [&](auto test) { return std::any_of(entries.begin(), entries.end(), test); };
    return any([](const std::string& name) { return name == "Backups.backupdb"; }) ||
           any([](const std::string& name) { return name.ends_with(".backupbundle"); }) ||
           any([](const std::string& name) {
               // A sparse bundle is a general disk image format, so the ending alone proves
               // nothing and the name must also contain "Backup". "Backup of Mac.sparsebundle"
               // matches, "Photos.sparsebundle" does not, and neither does "backup.sparsebundle",
               // because case counts.
               return name.ends_with(".sparsebundle") && name.find("Backup") != std::string::npos;
           });
}

const std::string& ImportFromAppleBackupDrive::explanation() {
    static const std::string text = localized(
        "This looks like a Time Machine drive. Tandrel cannot import its history: Time Machine's "
        "older versions live in a format only Apple's own system can read, and nothing else can "
        "open them. What you can do is restore what you want from Time Machine in the usual way "
        "and let Tandrel protect it from there, which keeps the history you build from now on.");
    return text;
}

const std::string& ImportFromAppleBackupDrive::doNotUseAsDestination() {
    static const std::string text = localized(
        "Do not point Tandrel at this drive as a backup location while Time Machine is using "
        "it. They would be writing to the same disk, which is one failure away from losing "
        "both, and Time Machine may reclaim space by deleting things it does not recognize.");
    return text;
}

const std::vector<AppleBackupComparison::Row>& AppleBackupComparison::rows() {
    static const std::vector<Row> table = [] {
        // The English texts double as lookup keys for the translations. Rewording one here makes
        // its lookup miss, and the row shows in English until the tables carry the new wording.
        const auto row = [](std::string_view question, std::string_view tandrel,
                            std::string_view appleBackup, bool appleBackupWins) {
            // Filled by position, in the order of Row's members. Three of them are strings, so
            // swapping two arguments compiles and puts a text in the wrong column.
            return Row{localized(question), localized(tandrel), localized(appleBackup),
                       appleBackupWins};
        };
        // The order here is the order callers see. The rows flagged true stand last, as the header
        // promises, so a new row with false belongs before them.
        return std::vector<Row>{
            row("Space needed", "About what your files take, less what repeats",
                "Refuses a disk it thinks is too small, judged by whole disk size, not by what "
                "is on it",
                false),
            row("Where it can go",
                "Any folder: a drive, a NAS, or a cloud folder you already pay for",
                "A disk it formats, or a supported network share", false),
            row("More than one copy", "As many as you like, each checked separately",
                "Several disks, used in rotation", false),
            row("Knowing it worked", "Reads the backup back on a schedule and says what it found",
                "Verifies network backups occasionally and tells you little", false),
            row("Encryption",
                "Always, and not a setting: there is no way to make an unencrypted one",
                "A tick box when you choose the disk, with a password you set then", false),
            row("Restoring a whole computer", "Restores your files onto a fresh system",
                "Migration Assistant restores from it directly during setup", true),
            row("Local snapshots", "None: it backs up to somewhere else",
                "Keeps hourly snapshots on the computer itself, useful before a backup runs", true),
        };
    }();
    return table;
}

const std::string& AppleBackupComparison::preamble() {
    static const std::string text = localized(
        "Written by the people who make Tandrel, so read it accordingly. Time Machine is "
        "genuinely better at some of this and those rows say so.");
    return text;
}

const std::string& AppleBackupComparison::bothIsFine() {
    static const std::string text = localized(
        "Running both is a reasonable thing to do. Time Machine on a drive at home and Tandrel "
        "to a cloud folder covers more than either does alone, and Tandrel never touches Time "
        "Machine's disk.");
    return text;
}

}  // namespace tandrel
