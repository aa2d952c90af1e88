#include "helper-protocol/SnapshotHelperProtocol.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <utility>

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

constexpr std::string_view whyTexts[] = {"unread", "snapshots", "places"};

std::string_view whyText(LeftOutWhy why) {
    return whyTexts[static_cast<std::size_t>(why)];
}

// A why not known (a later helper's) is taken as the oldest meaning: not read.
LeftOutWhy whyFrom(std::string_view text) {
    for (std::size_t i = 0; i < std::size(whyTexts); ++i)
        if (text == whyTexts[i]) return static_cast<LeftOutWhy>(i);
    return LeftOutWhy::unread;
}

// The folder `place` lies in.
std::string_view folderOf(std::string_view place) {
    const auto slash = place.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return place.substr(0, slash);
}

// `folder` cut to its first `depth` names ("/" for none).
std::string_view cut(std::string_view folder, std::size_t depth) {
    std::size_t at = 0;
    for (std::size_t names = 0; names <= depth; ++names) {
        at = folder.find('/', names == 0 ? 0 : at + 1);
        if (at == std::string_view::npos) return folder;
    }
    return at == 0 ? "/" : folder.substr(0, at);
}

std::size_t depthOf(std::string_view folder) {
    return folder == "/" ? 0
                         : static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
}

using Groups = std::map<std::pair<std::string_view, LeftOutWhy>, std::size_t>;

// The places and those counted before, by their folders cut to `depth` names, and why.
Groups groupedAt(const std::vector<std::string>& places, const std::vector<LeftOutWhy>& whys,
                 const std::vector<Counted>& counted, std::size_t depth) {
    Groups groups;
    for (std::size_t i = 0; i < places.size(); ++i)
        ++groups[{cut(folderOf(places[i]), depth), i < whys.size() ? whys[i] : LeftOutWhy::unread}];
    for (const Counted& each : counted)
        groups[{cut(each.folder, depth), each.why}] += each.places;
    return groups;
}

// The deepest cut that leaves at most `mostFolders` groups (0 when none does).
std::size_t depthFor(const std::vector<std::string>& places, const std::vector<LeftOutWhy>& whys,
                     const std::vector<Counted>& counted, std::size_t mostFolders) {
    std::size_t deepest = 0;
    for (const std::string& place : places)
        deepest = std::max(deepest, depthOf(folderOf(place)));
    for (const Counted& each : counted)
        deepest = std::max(deepest, depthOf(each.folder));
    // Fewer names never make more groups: the deepest that fits is found by halving.
    std::size_t fits = 0;
    std::size_t low = 1;
    std::size_t high = deepest;
    while (low <= high) {
        const std::size_t middle = low + (high - low) / 2;
        if (groupedAt(places, whys, counted, middle).size() <= mostFolders) {
            fits = middle;
            low = middle + 1;
        } else {
            high = middle - 1;
        }
    }
    return fits;
}

std::vector<Counted> countedFrom(const Groups& groups) {
    std::vector<Counted> counted;
    for (const auto& [key, places] : groups)
        if (places > 0) counted.push_back({std::string(key.first), places, key.second});
    std::stable_sort(counted.begin(), counted.end(),
                     [](const Counted& a, const Counted& b) { return a.places > b.places; });
    return counted;
}

}  // namespace

std::vector<Counted> countedByFolder(const std::vector<std::string>& places,
                                     const std::vector<LeftOutWhy>& whys,
                                     const std::vector<Counted>& counted, std::size_t mostFolders) {
    return countedFrom(
        groupedAt(places, whys, counted, depthFor(places, whys, counted, mostFolders)));
}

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
    if (!reply.leftOutWhy.empty()) {
        json whys = json::array();
        for (const LeftOutWhy why : reply.leftOutWhy)
            whys.push_back(whyText(why));
        object["leftOutWhy"] = std::move(whys);
    }
    if (reply.moreLeftOut > 0) object["moreLeftOut"] = reply.moreLeftOut;
    if (!reply.leftOutCounted.empty()) {
        json folders = json::array();
        json counts = json::array();
        json whys = json::array();
        for (const Counted& counted : reply.leftOutCounted) {
            folders.push_back(counted.folder);
            counts.push_back(counted.places);
            whys.push_back(whyText(counted.why));
        }
        object["countedIn"] = std::move(folders);
        object["countedPlaces"] = std::move(counts);
        object["countedWhy"] = std::move(whys);
    }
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
    std::vector<LeftOutWhy> whys = std::move(reply.leftOutWhy);
    const bool withWhys = !whys.empty();
    whys.resize(leftOut.size(), LeftOutWhy::unread);
    std::vector<std::string> live = std::move(reply.live);
    reply.leftOut.clear();
    reply.leftOutWhy.clear();
    reply.live.clear();
    reply.moreLeftOut += leftOut.size();
    reply.moreLive += live.size();
    // What is not named is counted by folder, in at most a quarter of the room: as deep
    // as leaves that for all of them, so that counting those left once some are named
    // takes no more.
    const std::vector<Counted> countedBefore = std::move(reply.leftOutCounted);
    std::size_t depth = 0;
    for (std::size_t most = mostCountedFolders; most > 0; most /= 2) {
        depth = depthFor(leftOut, whys, countedBefore, most);
        reply.leftOutCounted = countedFrom(groupedAt(leftOut, whys, countedBefore, depth));
        if (encode(reply).size() <= maximum / 4 || depth == 0) break;
    }
    // What the reply takes without its places, with room for the lists' brackets; its
    // counts, and those by folder, naming only makes smaller.
    std::size_t used = encode(reply).size();
    if (!live.empty()) used += std::string(R"(,"live":[])").size();
    if (!leftOut.empty())
        used += std::string(R"(,"leftOut":[])").size() +
                (withWhys ? std::string(R"(,"leftOutWhy":[])").size() : 0);
    // In the order given, each that does not fit passed over for the next: a long
    // place never leaves a later short one only counted.
    std::vector<std::string> unnamed;
    std::vector<LeftOutWhy> unnamedWhys;
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        const std::size_t cost =
            encodedSize(leftOut[i]) + 1 + (withWhys ? whyText(whys[i]).size() + 3 : 0);
        if (used + cost > maximum) {
            unnamed.push_back(std::move(leftOut[i]));
            unnamedWhys.push_back(whys[i]);
            continue;
        }
        used += cost;
        reply.leftOut.push_back(std::move(leftOut[i]));
        if (withWhys) reply.leftOutWhy.push_back(whys[i]);
        --reply.moreLeftOut;
    }
    reply.leftOutCounted = countedFrom(groupedAt(unnamed, unnamedWhys, countedBefore, depth));
    // Read live: as many as fit, the shortest first, in the order given.
    std::vector<std::size_t> costs;
    costs.reserve(live.size());
    for (const std::string& place : live)
        costs.push_back(encodedSize(place) + 1);
    std::vector<std::size_t> cheapest(live.size());
    std::iota(cheapest.begin(), cheapest.end(), std::size_t{0});
    std::stable_sort(cheapest.begin(), cheapest.end(),
                     [&](std::size_t a, std::size_t b) { return costs[a] < costs[b]; });
    std::vector<bool> chosen(live.size());
    for (const std::size_t i : cheapest) {
        if (used + costs[i] > maximum) break;
        used += costs[i];
        chosen[i] = true;
        --reply.moreLive;
    }
    for (std::size_t i = 0; i < live.size(); ++i)
        if (chosen[i]) reply.live.push_back(std::move(live[i]));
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
    // Why each is left out, and those counted by folder: lists a helper before them did
    // not send, read as far as they go together.
    std::vector<std::string> whys;
    places("leftOutWhy", whys);
    for (std::size_t i = 0; i < whys.size() && i < reply.leftOut.size(); ++i)
        reply.leftOutWhy.push_back(whyFrom(whys[i]));
    std::vector<std::string> countedIn;
    std::vector<std::string> countedWhy;
    std::vector<std::size_t> countedPlaces;
    places("countedIn", countedIn);
    places("countedWhy", countedWhy);
    if (const auto found = object->find("countedPlaces");
        found != object->end() && !found->is_null()) {
        if (!found->is_array()) return std::nullopt;
        for (const json& each : *found) {
            if (!each.is_number_unsigned()) return std::nullopt;
            countedPlaces.push_back(each.get<std::size_t>());
        }
    }
    for (std::size_t i = 0; i < countedIn.size() && i < countedPlaces.size(); ++i)
        reply.leftOutCounted.push_back(
            {std::move(countedIn[i]), countedPlaces[i],
             i < countedWhy.size() ? whyFrom(countedWhy[i]) : LeftOutWhy::unread});
    if (const auto refused = object->find("refused");
        refused != object->end() && !refused->is_null()) {
        if (!refused->is_boolean()) return std::nullopt;
        reply.refused = refused->get<bool>();
    }
    if (!valid) return std::nullopt;
    return reply;
}

}  // namespace tandrel::SnapshotHelperProtocol
