/*
 * Builds the replies for requests that fail or are turned down, and the short place lists for log
 * lines. A refusal is a failure that is also logged and flagged.
 */
#include "helper/HelperReplies.hpp"

#include "helper/HelperLog.hpp"

namespace tandrel::helperReplies {

using SnapshotHelperProtocol::Reply;

Reply failed(std::string text) {
    return Reply{std::nullopt, std::move(text), std::nullopt, {}};
}

Reply refused(const PeerCredentials& caller, const std::string& request, std::string_view why,
              std::string_view reply) {
    // The log gets `why` and the caller only `reply`, so details can stay in the log; `why` is
    // written unescaped.
    HelperLog::write("Refused " + HelperLog::who(caller) + " " + request + ": " + std::string(why));
    Reply refusal = failed(std::string(reply));
    refusal.refused = true;
    return refusal;
}

std::string joinedPlaces(const std::vector<std::string>& places) {
    constexpr std::size_t named = 16;
    std::string text;
    for (std::size_t i = 0; i < places.size() && i < named; ++i)
        text += (text.empty() ? "" : ", ") + HelperLog::quoted(places[i]);
    // With 20 places, 16 are named and " and 4 more" follows; with exactly 16 nothing is added.
    if (places.size() > named) text += " and " + std::to_string(places.size() - named) + " more";
    return text;
}

std::string joinedPlaces(const std::vector<ReadPlan::Left>& places) {
    std::vector<std::string> sources;
    for (const ReadPlan::Left& left : places)
        sources.push_back(left.source);
    return joinedPlaces(sources);
}

}  // namespace tandrel::helperReplies
