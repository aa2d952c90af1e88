#pragma once
// Getting everything back onto a new or wiped computer: five steps, what comes back and
// what does not. Each value is made once, on first use, in the locale current then, and
// never changes after.

#include <string>
#include <vector>

namespace tandrel {

struct RecoveryGuide {
    struct Step {
        int number;  // from 1
        std::string title;
        std::string detail;
        bool isApple;  // carried out by the operating system's own software
        friend bool operator==(const Step&, const Step&) = default;
    };

    // The steps as they read for a backup with a passphrase, the recovery key its
    // fallback: the drive's read-me says it this way, for every backup.
    static const std::vector<Step>& steps();
    // The steps for one backup: without a passphrase, the fourth asks for the recovery
    // key alone.
    static std::vector<Step> steps(bool hasPassphrase);
    static const std::vector<std::string>& comesBack();
    static const std::vector<std::string>& doesNotComeBack();
};

}  // namespace tandrel
