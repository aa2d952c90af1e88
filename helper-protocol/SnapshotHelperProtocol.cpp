#include "helper-protocol/SnapshotHelperProtocol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <numeric>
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

// The bytes `place` takes as a text of an encoded message: told without encoding it
// where it holds only printable ASCII that needs no escape, as nearly every path does.
std::size_t encodedSize(const std::string& place) {
    const bool plain = std::all_of(place.begin(), place.end(), [](char c) {
        return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) return place.size() + 2;
    return json(place).dump(-1, ' ', false, json::error_handler_t::replace).size();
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
    if (!reply.leftOut.empty()) object["leftOut"] = reply.leftOut;
    if (reply.moreLeftOut > 0) object["moreLeftOut"] = reply.moreLeftOut;
    if (reply.refused) object["refused"] = true;
    // Texts from tools may hold bytes that are not UTF-8; they travel replaced.
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply fitted(Reply reply, std::size_t maximum) {
    // A place takes at least its own bytes once encoded: places longer in all than the
    // room never fit, and are not encoded whole to learn it (tens of thousands of long
    // places would cost seconds).
    std::size_t least = 0;
    for (const auto* places : {&reply.live, &reply.leftOut})
        for (const std::string& place : *places)
            least += place.size();
    if (least <= maximum && encode(reply).size() <= maximum) return reply;
    std::vector<std::string> leftOut = std::move(reply.leftOut);
    std::vector<std::string> live = std::move(reply.live);
    reply.leftOut.clear();
    reply.live.clear();
    reply.moreLeftOut += leftOut.size();
    reply.moreLive += live.size();
    // What the reply takes without its places, with room for the lists' brackets and
    // the largest counts.
    const std::size_t largest = std::to_string(std::numeric_limits<std::size_t>::max()).size();
    std::size_t used = encode(reply).size();
    if (!live.empty()) used += std::string(R"(,"live":[],"moreLive":)").size() + largest;
    if (!leftOut.empty()) used += std::string(R"(,"leftOut":[],"moreLeftOut":)").size() + largest;
    // As many as fit, the shortest first, in the order given: however many long places
    // come before a short one, they never leave it only counted.
    const auto name = [&](std::vector<std::string>& places, std::vector<std::string>& named,
                          std::size_t& unnamed) {
        std::vector<std::size_t> costs;
        costs.reserve(places.size());
        for (const std::string& place : places)
            costs.push_back(encodedSize(place) + 1);
        std::vector<std::size_t> cheapest(places.size());
        std::iota(cheapest.begin(), cheapest.end(), std::size_t{0});
        std::stable_sort(cheapest.begin(), cheapest.end(),
                         [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
        std::vector<bool> chosen(places.size());
        for (const std::size_t i : cheapest) {
            if (used + costs[i] > maximum) break;
            used += costs[i];
            chosen[i] = true;
            --unnamed;
        }
        for (std::size_t i = 0; i < places.size(); ++i)
            if (chosen[i]) named.push_back(std::move(places[i]));
    };
    // What is not in the backup at all matters more than what was read as it is.
    name(leftOut, reply.leftOut, reply.moreLeftOut);
    name(live, reply.live, reply.moreLive);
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
    const auto places = [&](const char* key, std::vector<std::string>& into) {
        const auto found = object->find(key);
        if (found == object->end() || found->is_null()) return;
        if (!found->is_array()) {
            valid = false;
            return;
        }
        for (const json& place : *found) {
            if (!place.is_string()) {
                valid = false;
                return;
            }
            into.push_back(place.get<std::string>());
        }
    };
    const auto count = [&](const char* key, std::size_t& into) {
        const auto found = object->find(key);
        if (found == object->end() || found->is_null()) return;
        if (!found->is_number_unsigned()) {
            valid = false;
            return;
        }
        into = found->get<std::size_t>();
    };
    places("live", reply.live);
    count("moreLive", reply.moreLive);
    places("leftOut", reply.leftOut);
    count("moreLeftOut", reply.moreLeftOut);
    if (const auto refused = object->find("refused");
        refused != object->end() && !refused->is_null()) {
        if (!refused->is_boolean()) return std::nullopt;
        reply.refused = refused->get<bool>();
    }
    if (!valid) return std::nullopt;
    return reply;
}

}  // namespace tandrel::SnapshotHelperProtocol
