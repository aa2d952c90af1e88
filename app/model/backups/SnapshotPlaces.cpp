#include "app/model/backups/SnapshotPlaces.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <numeric>

namespace tandrel::model {
namespace {

using SnapshotHelperProtocol::Counted;
using SnapshotHelperProtocol::LeftOutWhy;

// What one sentence says of its places: those it names (places and folders with how
// many they hold, as shown) and how many more there were.
struct Named {
    std::vector<std::string> parts;
    std::size_t more = 0;
};

// The first few places, then those past them and `counted` by folder (the folders with
// the most first, a few of them), then how many more there were; within mostListBytes,
// each that does not fit counted rather than named.
Named named(const std::vector<std::string>& places, const std::vector<Counted>& counted,
            std::size_t more, LeftOutWhy why = LeftOutWhy::unread) {
    Named said{{}, more};
    std::size_t bytes = 0;
    const auto fits = [&](const std::string& part) {
        if (!said.parts.empty() && bytes + part.size() > SnapshotPlaces::mostListBytes)
            return false;
        bytes += part.size();
        return true;
    };
    std::vector<std::string> rest;
    for (const std::string& place : places) {
        std::string shown = Phrasing::path(place);
        if (said.parts.size() < SnapshotPlaces::mostNamed && fits(shown))
            said.parts.push_back(std::move(shown));
        else
            rest.push_back(place);
    }
    std::size_t shownFolders = 0;
    const std::vector<LeftOutWhy> whys(rest.size(), why);
    for (const Counted& folder : SnapshotHelperProtocol::countedByFolder(rest, whys, counted)) {
        std::string shown = Phrasing::path(folder.folder) + ": " +
                            Phrasing::count(folder.places, "more place", "more places");
        if (shownFolders == SnapshotPlaces::mostFolders || !fits(shown)) {
            said.more += folder.places;
            continue;
        }
        ++shownFolders;
        said.parts.push_back(std::move(shown));
    }
    return said;
}

// The named parts and "and N more", as one list; never empty when `said` names any.
std::string listed(const Named& said) {
    std::vector<std::string> parts = said.parts;
    if (said.more > 0) parts.push_back(localized("and %@ more", {Phrasing::grouped(said.more)}));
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
        const Named said = named(places, counted, why == LeftOutWhy::unread ? placeless : 0, why);
        if (!said.parts.empty())
            sentences.push_back(leftOutSentence(why, listed(said)));
        else if (said.more == 1)
            sentences.push_back(localized("1 place could not be read and is not in this backup."));
        else if (said.more > 1)
            sentences.push_back(localized("%@ could not be read and are not in this backup.",
                                          {Phrasing::count(said.more, "place")}));
    }
    // A reply whose room went to the places left out names none read as it is: then
    // they are counted in a sentence of their own rather than as a list of nothing.
    const Named live = named(readLive, {}, readLiveUnnamed);
    if (!live.parts.empty())
        sentences.push_back(localized(
            "These places were read as they are, not from the snapshot: %@.", {listed(live)}));
    else if (live.more == 1)
        sentences.push_back(localized("1 place was read as it is, not from the snapshot."));
    else if (live.more > 1)
        sentences.push_back(localized("%@ were read as they are, not from the snapshot.",
                                      {Phrasing::count(live.more, "place")}));
    if (sentences.empty()) return std::nullopt;
    std::string text;
    for (const std::string& sentence : sentences)
        text += (text.empty() ? "" : " ") + sentence;
    return text;
}

}  // namespace tandrel::model
