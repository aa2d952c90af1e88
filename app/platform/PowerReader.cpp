/*
 * Builds one power state from two independent readings: small text files, with a directory for
 * each supply, and a property asked over D-Bus. The file helpers turn missing or malformed input
 * into an empty optional, so one unreadable value does not spoil the rest of the scan. Nothing is
 * cached, so current() reads both sources again on each call.
 */
#include "app/platform/PowerReader.hpp"

#include "app/platform/BusConnection.hpp"

#include <QVariant>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tandrel::qtplatform {
namespace {

namespace fs = std::filesystem;

// A file with no content gives nothing, while a blank first line gives an empty string. Trailing
// spaces go because callers compare the text exactly.
std::optional<std::string> readLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The whole line must be a number: "87" gives 87, but "87%" gives nothing because one character is
// left over. std::stod throws on text without a number or out of range, which also ends as
// nothing.
std::optional<double> readNumber(const fs::path& file) {
    const auto line = readLine(file);
    if (!line) return std::nullopt;
    try {
        std::size_t used = 0;
        const double value = std::stod(*line, &used);
        if (used != line->size()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A capacity of 87 gives 0.87, and 103 is clamped to 1. Otherwise both files of a pair must be
// readable, so energy is never divided by charge: 30 of 40 gives 0.75. A full value of zero is
// skipped before the division.
std::optional<double> fraction(const fs::path& supply) {
    if (const auto capacity = readNumber(supply / "capacity"))
        return std::clamp(*capacity / 100.0, 0.0, 1.0);
    for (const auto& [now, full] :
         {std::pair{"energy_now", "energy_full"}, std::pair{"charge_now", "charge_full"}}) {
        const auto present = readNumber(supply / now);
        const auto whole = readNumber(supply / full);
        if (present && whole && *whole > 0) return std::clamp(*present / *whole, 0.0, 1.0);
    }
    return std::nullopt;
}

}  // namespace

PowerReader::PowerReader(std::string supplies, QString systemBus)
    : supplies_(std::move(supplies)), systemBus_(std::move(systemBus)) {}

PowerConditions::State PowerReader::readSupplies(const std::string& folder) {
    PowerConditions::State state{false, std::nullopt, false, false};
    std::error_code error;
    std::vector<fs::path> supplies;
    // With the error code, a folder that cannot be opened yields an empty range, and the initial
    // state stands.
    for (const auto& entry : fs::directory_iterator(folder, error))
        supplies.push_back(entry.path());
    // Directory order is unspecified. Sorting makes the result repeatable when several batteries
    // report a charge: the last path wins, so BAT1 overrides BAT0.
    std::sort(supplies.begin(), supplies.end());
    bool mainsOnline = false;
    bool discharging = false;
    for (const fs::path& supply : supplies) {
        const std::string type = readLine(supply / "type").value_or("");
        if (type == "Mains" || type == "USB") {
            if (readLine(supply / "online") == "1") mainsOnline = true;
        } else if (type == "Battery") {
            // Peripheral batteries (mice, keyboards) do not power the machine.
            if (readLine(supply / "scope") == "Device") continue;
            if (readLine(supply / "status") == "Discharging") discharging = true;
            if (const auto charge = fraction(supply)) state.batteryFraction = charge;
        }
    }
    // Decided after the loop because the adapter may sort after the battery. A battery that
    // discharges while an adapter is online still counts as mains power.
    state.onBattery = discharging && !mainsOnline;
    return state;
}

bool PowerReader::powerSaver() const {
    const BusCall profiles{QStringLiteral("net.hadess.PowerProfiles"),
                           QStringLiteral("/net/hadess/PowerProfiles"),
                           QStringLiteral("net.hadess.PowerProfiles"), answerWithinMilliseconds};
    return propertyWithin(busAt(systemBus_, StandardBus::system), profiles,
                          QStringLiteral("ActiveProfile"))
               .toString() == QStringLiteral("power-saver");
}

PowerConditions::State PowerReader::current() const {
    PowerConditions::State state = readSupplies(supplies_);
    state.lowPowerMode = powerSaver();
    return state;
}

}  // namespace tandrel::qtplatform
