/*
 * Turns a mount's record into JSON and back, and keeps it as one file in a folder the caller has
 * already opened. Writing goes through encode, a size check, a temporary file and a rename, so a
 * reader finds the former record or the new one. Reading goes through a bounded read and decode,
 * and gives nothing on failure, where writing throws. Both directions share the key names and the
 * size limit, so a change to one needs the same change in the other.
 */
#include "helper/MountRecord.hpp"

#include "platform/files/SystemCalls.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <span>

namespace tandrel {
namespace {

using nlohmann::json;

// How a text is written into a record: escaped, and anything not UTF-8 replaced.
std::size_t writtenSize(const std::string& text) {
    // The size counts the two quotes and any escapes: a line break takes two bytes, and a byte
    // that is not UTF-8 takes three as its replacement character.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace).size();
}

}  // namespace

std::size_t MountRecord::roomFor(const std::string& place, const std::string& source) {
    // Either its snapshot's entry (name, a 20-digit id and the place, with the keys)
    // or its live path, should it be read as it is; never both.
    constexpr std::size_t entry = 96;
    // For place "home" and source "/home" the written sizes are 6 and 7, so the room is 96 + 7 =
    // 103 bytes.
    return entry + std::max(writtenSize(place), writtenSize(source));
}

std::string MountRecord::encode() const {
    json made = json::array();
    for (const Made& one : snapshots)
        made.push_back({{"name", one.name}, {"subvolume", one.subvolume}, {"place", one.place}});
    const json object{
        {"owner", owner},
        {"holder", {{"pid", holder.pid}, {"started", holder.started}, {"boot", holder.boot}}},
        {"snapshot", snapshot},
        {"madeAt", madeAt},
        {"snapshots", made},
        {"live", live},
        {"givenBack", givenBack},
        {"mounted", mounted}};
    // With the default handler, dump would throw on a path that is not UTF-8.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<MountRecord> MountRecord::decode(std::string_view text) {
    // Malformed JSON, a missing key and a value of the wrong type all throw in here, so a
    // half-filled record is never returned.
    try {
        const json object = json::parse(text.begin(), text.end());
        MountRecord record;
        record.owner = object.at("owner").get<uid_t>();
        const json& holder = object.at("holder");
        record.holder =
            Holder{holder.at("pid").get<pid_t>(), holder.at("started").get<std::uint64_t>(),
                   holder.at("boot").get<std::string>()};
        record.snapshot = object.at("snapshot").get<std::string>();
        record.madeAt = object.at("madeAt").get<double>();
        for (const json& one : object.at("snapshots"))
            record.snapshots.push_back({one.at("name").get<std::string>(),
                                        one.at("subvolume").get<std::string>(),
                                        one.at("place").get<std::string>()});
        record.live = object.at("live").get<std::vector<std::string>>();
        record.givenBack = object.at("givenBack").get<bool>();
        // The one key that may be absent; if present with the wrong type it still throws.
        record.mounted = object.value("mounted", true);
        return record;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MountRecord::writeIn(const TrustedFolder& folder) const {
    const std::string text = encode();
    // Checked before any file is touched, so a refused record leaves the former one in place.
    // Exactly `largest` bytes, 1048576, still passes.
    if (text.size() > largest)
        throw TrustedFolderError(folder.path() + "/" + std::string(fileName) +
                                 " was not written: it would be larger than the helper reads "
                                 "back.");
    const std::string temporary = std::string(fileName) + ".new";
    const auto fail = [&](int error) {
        SystemCalls::removeAt(folder.fd(), temporary.c_str());
        return TrustedFolderError(folder.path() + "/" + std::string(fileName) +
                                  " could not be written (" + SystemCalls::errorText(error) + ").");
    };
    const FileDescriptor file =
        SystemCalls::openAt(folder.fd(), temporary.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // errno is read as the argument, before the removal inside `fail` can change it.
    if (!file.isOpen()) throw fail(errno);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const int error = SystemCalls::writeAll(file.get(), bytes); error != 0) throw fail(error);
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (const int error = SystemCalls::flush(file.get()); error != 0) throw fail(error);
    if (const int error = SystemCalls::renameAt(folder.fd(), temporary.c_str(), folder.fd(),
                                                std::string(fileName).c_str());
        error != 0)
        throw fail(error);
    // The rename is a change to the folder, so the folder is flushed too for the new name to
    // outlast a crash.
    SystemCalls::flush(folder.fd());
}

std::optional<MountRecord> MountRecord::readIn(const TrustedFolder& folder) {
    const FileDescriptor file = SystemCalls::openAt(folder.fd(), std::string(fileName).c_str(),
                                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!file.isOpen()) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    if (SystemCalls::readToEnd(file.get(), bytes, largest) != 0) return std::nullopt;
    return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tandrel
