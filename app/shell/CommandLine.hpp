#pragma once
// The program's command line. Two options end the process before any window shows:
// --login-status reports how opening at login stands (to standard output, or into the
// file named after it), and --screenshots hands over to the screenshot run. The
// others are answered once the application runs: --folder-access (the folder
// diagnostic) and --opened-at-login (start with the windows hidden).

#include "core/policy/LaunchAtLoginState.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::shell::CommandLine {

inline constexpr std::string_view loginStatusOption = "--login-status";
inline constexpr std::string_view screenshotsOption = "--screenshots";
inline constexpr std::string_view folderAccessOption = "--folder-access";
inline constexpr std::string_view openedAtLoginOption = "--opened-at-login";

using Arguments = std::vector<std::string>;

// The position of the first argument equal to `option`, the program's path included.
std::optional<std::size_t> find(const Arguments& arguments, std::string_view option);
bool contains(const Arguments& arguments, std::string_view option);
// The argument after `option`, when the option is present and not last.
std::optional<std::string> valueAfter(const Arguments& arguments, std::string_view option);
// The arguments that are not options: the files and folders the program is asked to open.
Arguments openedItems(const Arguments& arguments);

struct LoginStatus {
    LaunchAtLoginState state;
    int rawStatus;
    std::string bundlePath;
    std::optional<std::string> identifier;
};

// The four lines of the report, each ended by a newline.
std::string loginStatusReport(const LoginStatus& status);

// Answers --login-status when it is present: prints the report to `out`, or writes it
// into the file named after the option (atomically; a failure is ignored and nothing
// is printed). True when it was answered, and the process then ends with status 0.
bool answerLoginStatus(const Arguments& arguments, const LoginStatus& status, std::ostream& out);

// What --screenshots asks for: nothing, or the folder to render into. The option as
// the last argument is ignored.
std::optional<std::string> screenshotsFolder(const Arguments& arguments);

}  // namespace tandrel::shell::CommandLine
