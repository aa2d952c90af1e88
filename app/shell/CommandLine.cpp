/*
 * Answers questions about the program's arguments by searching the plain list, without a parsed
 * form or any state between calls. `find` is the base for the presence test and for the value
 * lookup, on which the login report and the screenshot folder rest. `openedItems` walks the list
 * itself to pick out what is left to open.
 */
#include "app/shell/CommandLine.hpp"

#include "app/platform/AtomicFile.hpp"

#include <algorithm>

namespace tandrel::shell {

// The first match counts when an option is given twice.
std::optional<std::size_t> CommandLine::find(const Arguments& arguments, std::string_view option) {
    const auto found = std::find(arguments.begin(), arguments.end(), option);
    if (found == arguments.end()) return std::nullopt;
    return static_cast<std::size_t>(found - arguments.begin());
}

bool CommandLine::contains(const Arguments& arguments, std::string_view option) {
    return find(arguments, option).has_value();
}

// Takes the next argument as it stands, even one that begins with a dash; an option in last place
// has no value.
std::optional<std::string> CommandLine::valueAfter(const Arguments& arguments,
                                                   std::string_view option) {
    const auto index = find(arguments, option);
    if (!index || *index + 1 >= arguments.size()) return std::nullopt;
    return arguments[*index + 1];
}

// Starts at 1 to pass over the program's own name. With `tandrel --screenshots out a.txt`, the
// option is dropped for its dash, `out` for following it, and only `a.txt` is returned. The `index
// >= 2` test keeps the program's name from being taken for an option.
CommandLine::Arguments CommandLine::openedItems(const Arguments& arguments) {
    Arguments items;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // The values of the two options that take one are not items to open.
        if (index >= 2 && (arguments[index - 1] == loginStatusOption ||
                           arguments[index - 1] == screenshotsOption))
            continue;
        if (!argument.starts_with('-')) items.push_back(argument);
    }
    return items;
}

namespace {

std::string stateName(const LaunchAtLoginState& state) {
    switch (state.kind()) {
        case LaunchAtLoginState::Kind::enabled:
            return "enabled";
        case LaunchAtLoginState::Kind::off:
            return "off";
        case LaunchAtLoginState::Kind::waitingForApproval:
            return "waitingForApproval";
        case LaunchAtLoginState::Kind::unavailable:
            return "unavailable(\"" + state.reason() + "\")";
    }
    // Reached only by a value outside the cases above; with no default in the switch, compilers
    // can warn when a kind is added.
    return {};
}

}  // namespace

std::string CommandLine::loginStatusReport(const LoginStatus& status) {
    return "launch at login: " + stateName(status.state) + "\n" +
           "raw status: " + std::to_string(status.rawStatus) + "\n" +
           "bundle: " + status.bundlePath + "\n" + "id: " + status.identifier.value_or("none") +
           "\n";
}

// True means the option was present and has been dealt with, whichever way the report went: into
// the file named after the option, or to `out` when no argument follows it.
bool CommandLine::answerLoginStatus(const Arguments& arguments, const LoginStatus& status,
                                    std::ostream& out) {
    if (!contains(arguments, loginStatusOption)) return false;
    const std::string report = loginStatusReport(status);
    if (const auto file = valueAfter(arguments, loginStatusOption))
        (void)qtplatform::AtomicFile::write(*file, report);
    else
        out << report << std::flush;
    return true;
}

// Nothing comes back both when the option is missing and when no folder follows it; `contains`
// tells the two apart.
std::optional<std::string> CommandLine::screenshotsFolder(const Arguments& arguments) {
    return valueAfter(arguments, screenshotsOption);
}

}  // namespace tandrel::shell
