#include "helper-protocol/SnapshotHelperProtocol.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

namespace tandrel::SnapshotHelperProtocol {
namespace {

using nlohmann::json;

constexpr std::string_view mountName = "mountWithSnapshot:reply:";
constexpr std::string_view unmountName = "unmountWithFolder:reply:";
constexpr std::string_view versionName = "versionWithReply:";

std::optional<json> parseObject(std::string_view body, int deepest) {
    // The messages are flat but for a reply's list of texts; anything nested deeper is
    // refused while parsing, so no input can make the parser build a deep structure.
    // A key given twice is refused too: which of the two counts would otherwise be the
    // parser's choice, not the sender's.
    std::set<std::string> keys;
    const json::parser_callback_t flat = [deepest, &keys](int depth, json::parse_event_t event,
                                                          json& parsed) {
        if (depth > deepest) throw std::invalid_argument("nested");
        if (event == json::parse_event_t::key && depth == 1 &&
            !keys.insert(parsed.get<std::string>()).second)
            throw std::invalid_argument("duplicate key");
        return true;
    };
    try {
        json value = json::parse(body.begin(), body.end(), flat);
        if (!value.is_object()) return std::nullopt;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A field's text; nothing when absent or null; false in `valid` when of another kind.
std::optional<std::string> text(const json& object, const char* key, bool& valid) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) {
        valid = false;
        return std::nullopt;
    }
    return found->get<std::string>();
}

}  // namespace

std::string versionMismatch(std::string_view helper, std::string_view caller) {
    return "the snapshot helper installed speaks version " + std::string(helper) +
           " of its protocol and this Tandrel version " + std::string(caller) +
           "; install the same version of both (the package holds both).";
}

std::string_view methodName(Request::Method method) {
    switch (method) {
        case Request::Method::mount:
            return mountName;
        case Request::Method::unmount:
            return unmountName;
        case Request::Method::version:
            return versionName;
    }
    return versionName;
}

std::string encode(const Request& request) {
    json object{{"method", methodName(request.method)}};
    if (request.method == Request::Method::mount) object["snapshot"] = request.argument;
    if (request.method == Request::Method::unmount) object["folder"] = request.argument;
    if (request.speaks) object["version"] = *request.speaks;
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string encode(const Reply& reply) {
    json object = json::object();
    if (reply.folder) object["folder"] = *reply.folder;
    if (reply.error) object["error"] = *reply.error;
    if (reply.version) object["version"] = *reply.version;
    if (!reply.live.empty()) object["live"] = reply.live;
    if (reply.moreLive > 0) object["moreLive"] = reply.moreLive;
    // Texts from tools may hold bytes that are not UTF-8; they travel replaced.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply fitted(Reply reply, std::size_t maximum) {
    if (encode(reply).size() <= maximum) return reply;
    std::vector<std::string> places = std::move(reply.live);
    reply.live.clear();
    reply.moreLive += places.size();
    // What the reply takes without its places, with room for the list's brackets and
    // the largest count.
    const std::size_t frame = encode(reply).size() +
                              std::string(R"(,"live":[],"moreLive":)").size() +
                              std::to_string(std::numeric_limits<std::size_t>::max()).size();
    std::size_t used = frame;
    for (std::string& place : places) {
        const std::size_t cost =
            json(place).dump(-1, ' ', false, json::error_handler_t::replace).size() + 1;
        if (used + cost > maximum) break;
        used += cost;
        reply.live.push_back(std::move(place));
        --reply.moreLive;
    }
    return reply;
}

std::optional<Request> decodeRequest(std::string_view body) {
    const auto object = parseObject(body, 1);
    if (!object) return std::nullopt;
    bool valid = true;
    const auto method = text(*object, "method", valid);
    if (!valid || !method) return std::nullopt;
    if (*method == versionName && object->size() == 1) return Request::version();
    const char* key = *method == mountName     ? "snapshot"
                      : *method == unmountName ? "folder"
                                               : nullptr;
    auto speaks = text(*object, "version", valid);
    if (!key || !valid || object->size() != (object->contains("version") ? 3U : 2U))
        return std::nullopt;
    auto argument = text(*object, key, valid);
    if (!valid || !argument) return std::nullopt;
    return Request{*method == mountName ? Request::Method::mount : Request::Method::unmount,
                   std::move(*argument), std::move(speaks)};
}

std::optional<Reply> decodeReply(std::string_view body) {
    const auto object = parseObject(body, 2);
    if (!object) return std::nullopt;
    bool valid = true;
    Reply reply{text(*object, "folder", valid),
                text(*object, "error", valid),
                text(*object, "version", valid),
                {}};
    if (const auto live = object->find("live"); live != object->end() && !live->is_null()) {
        if (!live->is_array()) return std::nullopt;
        for (const json& place : *live) {
            if (!place.is_string()) return std::nullopt;
            reply.live.push_back(place.get<std::string>());
        }
    }
    if (const auto more = object->find("moreLive"); more != object->end() && !more->is_null()) {
        if (!more->is_number_unsigned()) return std::nullopt;
        reply.moreLive = more->get<std::size_t>();
    }
    if (!valid) return std::nullopt;
    return reply;
}

}  // namespace tandrel::SnapshotHelperProtocol
