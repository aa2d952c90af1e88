/*
 * Formats a crash report as text, saves it for the next launch and later hands it out once.
 * saveForNextLaunch writes a temporary file and renames it over the target, so takeSavedReport
 * finds either a whole note or none. Reading removes the note only after its text has been
 * accepted.
 */
#include "diagnostics/CrashReport.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/UTF8.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/SystemCalls.hpp"

#include <fcntl.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tandrel {

std::string CrashReport::asShown() const {
    // A date that is infinite or not a number leaves the line empty and is kept away from the
    // formatter.
    const std::string when = std::isfinite(occurredAt.timeIntervalSinceReferenceDate)
                                 ? RepositoryJSON::makeFormatter().string(occurredAt)
                                 : std::string();
    std::string text = "When: " + when + "\nTandrel: " + appVersion + "\nSystem: " + systemVersion +
                       "\nDoing: " + operation + "\nProblem: " + summary + "\n\nWhere it happened:";
    for (const std::string& line : stack)
        text += "\n  " + line;
    return text;
}

std::optional<std::string> CrashReport::savedLocation() {
    const auto folder = HomeFolder::sharedData();
    if (!folder) return std::nullopt;
    return *folder + "/last-crash.txt";
}

void CrashReport::saveForNextLaunch(const CrashReport& report, const std::string& file) {
    namespace fs = std::filesystem;
    // Passing an error code selects the overload that reports failures without throwing; if the
    // folder can't be made, creating the temporary file fails and ends the save.
    std::error_code ignored;
    const fs::path target(file);
    fs::create_directories(target.parent_path(), ignored);
    const std::string text = report.asShown();
    // The temporary file sits beside the target because a rename can't cross file systems. The X's
    // are a template that is filled in place, so aside then holds the real name.
    std::string aside = file + ".XXXXXX";
    FileDescriptor descriptor = SystemCalls::makeTemporaryFile(aside);
    if (!descriptor.isOpen()) return;
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // The flush comes before the rename, so the final name isn't given to data still waiting to be
    // written.
    const bool complete = SystemCalls::writeAll(descriptor.get(), bytes) == 0 &&
                          SystemCalls::flush(descriptor.get()) == 0;
    descriptor.reset();
    // On failure the temporary file is removed and an earlier note stays as it was.
    if (!complete || SystemCalls::renameAt(AT_FDCWD, aside.c_str(), AT_FDCWD, file.c_str()) != 0)
        SystemCalls::removeAt(AT_FDCWD, aside.c_str());
}

std::optional<std::string> CrashReport::takeSavedReport(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    if (!UTF8::isValid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return std::nullopt;
    std::error_code ignored;
    // If removal fails, the text is still returned and the note remains for the next call.
    std::filesystem::remove(file, ignored);
    return text;
}

}  // namespace tandrel
