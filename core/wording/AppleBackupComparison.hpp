#pragma once
// What the system says about the backup tool that comes with macOS: how to tell one
// of its drives from the names at its top, why its history cannot be brought over,
// and a short comparison of the two.

#include <span>
#include <string>
#include <vector>

namespace tandrel {

namespace ImportFromAppleBackupDrive {

// Whether a folder whose top-level entries have these plain names looks like a Time
// Machine drive. Names are compared exactly, with case.
bool looksLikeAppleBackupDrive(std::span<const std::string> entries);

// Why its history cannot be imported, and what to do instead.
const std::string& explanation();
// The warning against using such a drive as a backup location.
const std::string& doNotUseAsDestination();

}  // namespace ImportFromAppleBackupDrive

namespace AppleBackupComparison {

struct Row {
    std::string question;     // what is compared
    std::string tandrel;      // how this system does it
    std::string appleBackup;  // how Time Machine does it
    bool appleBackupWins = false;

    friend bool operator==(const Row&, const Row&) = default;
};

// Seven rows, the two where Time Machine is the better choice last.
const std::vector<Row>& rows();
const std::string& preamble();
const std::string& bothIsFine();

}  // namespace AppleBackupComparison
}  // namespace tandrel
