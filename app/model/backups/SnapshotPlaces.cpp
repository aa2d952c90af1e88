#include "app/model/backups/SnapshotPlaces.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <numeric>

namespace tandrel::model {
namespace {

using SnapshotHelperProtocol::Counted;
using SnapshotHelperProtocol::LeftOutWhy;

// The first few places, then those past them and `counted` by folder (the folders with
// the most first, a few of them), then how many more there were.
std::string placeList(const std::vector<std::string>& places, const std::vector<Counted>& counted,
                      std::size_t more, LeftOutWhy why = LeftOutWhy::unread) {
    std::vector<std::string> parts;
    std::vector<std::string> rest;
    for (const std::string& place : places)
        (parts.size() < SnapshotPlaces::mostNamed ? parts : rest).push_back(place);
    std::size_t shownFolders = 0;
    const std::vector<LeftOutWhy> whys(rest.size(), why);
    for (const Counted& folder : SnapshotHelperProtocol::countedByFolder(rest, whys, counted)) {
        if (shownFolders == SnapshotPlaces::mostFolders) {
            more += folder.places;
            continue;
        }
        ++shownFolders;
        parts.push_back(folder.folder + ": " +
                        Phrasing::count(folder.places, "more place", "more places"));
    }
    if (more > 0) parts.push_back(localized("and %@ more", {Phrasing::grouped(more)}));
    std::string list;
    for (const std::string& part : parts)
        list += (list.empty() ? "" : ", ") + part;
    return list;
}

std::string leftOutSentence(LeftOutWhy why, const std::string& list) {
    switch (why) {
        case LeftOutWhy::pastSnapshots:
            return localized(
                "These places are not in this backup, as they lie past the most snapshots one "
                "backup takes: %@. Keep fewer subvolumes, or back up such a folder on its own, "
                "to have them.",
                {list});
        case LeftOutWhy::pastPlaces:
            return localized(
                "These places are not in this backup, as they lie past the most places one "
                "backup takes: %@. Keep fewer subvolumes, or back up such a folder on its own, "
                "to have them.",
                {list});
        case LeftOutWhy::unread:
            break;
    }
    return localized("These places could not be read and are not in this backup: %@.", {list});
}

}  // namespace

std::optional<std::string> SnapshotPlaces::sentence() const {
    std::vector<std::string> sentences;
    // Counted without a folder: found where their place could not be told.
    const std::size_t inFolders =
        std::accumulate(leftOutCounted.begin(), leftOutCounted.end(), std::size_t{0},
                        [](std::size_t sum, const Counted& each) { return sum + each.places; });
    const std::size_t placeless = leftOutUnnamed > inFolders ? leftOutUnnamed - inFolders : 0;
    for (const LeftOutWhy why :
         {LeftOutWhy::unread, LeftOutWhy::pastSnapshots, LeftOutWhy::pastPlaces}) {
        std::vector<std::string> places;
        for (std::size_t i = 0; i < leftOut.size(); ++i)
            if ((i < leftOutWhy.size() ? leftOutWhy[i] : LeftOutWhy::unread) == why)
                places.push_back(leftOut[i]);
        std::vector<Counted> counted;
        for (const Counted& each : leftOutCounted)
            if (each.why == why) counted.push_back(each);
        const std::size_t more = why == LeftOutWhy::unread ? placeless : 0;
        if (places.empty() && counted.empty()) {
            if (more > 0)
                sentences.push_back(localized("%@ could not be read and are not in this backup.",
                                              {Phrasing::count(more, "place")}));
            continue;
        }
        sentences.push_back(leftOutSentence(why, placeList(places, counted, more, why)));
    }
    if (!readLive.empty() || readLiveUnnamed > 0)
        sentences.push_back(
            localized("These places were read as they are, not from the snapshot: %@.",
                      {placeList(readLive, {}, readLiveUnnamed)}));
    if (sentences.empty()) return std::nullopt;
    std::string text;
    for (const std::string& sentence : sentences)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}

}  // namespace tandrel::model
