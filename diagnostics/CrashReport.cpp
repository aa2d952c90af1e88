#include "diagnostics/CrashReport.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/util/UTF8.hpp"
#include "platform/files/HomeFolder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tandrel {

std::string CrashReport::asShown() const {
    const std::string when = std::isfinite(occurredAt.timeIntervalSinceReferenceDate)
                                 ? RepositoryJSON::makeFormatter().string(occurredAt)
                                 : std::string();
    std::string text = "When: " + when + "\nTandrel: " + appVersion + "\nmacOS: " + systemVersion +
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
    std::error_code ignored;
    const fs::path target(file);
    fs::create_directories(target.parent_path(), ignored);
    const std::string text = report.asShown();
    std::string aside = file + ".XXXXXX";
    const int descriptor = ::mkstemp(aside.data());
    if (descriptor < 0) return;
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(descriptor, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == text.size() && ::fsync(descriptor) == 0;
    ::close(descriptor);
    if (!complete || ::rename(aside.c_str(), file.c_str()) != 0) ::unlink(aside.c_str());
}

std::optional<std::string> CrashReport::takeSavedReport(const std::string& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad()) return std::nullopt;
    if (!UTF8::isValid(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return text;
}

}  // namespace tandrel
