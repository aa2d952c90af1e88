#pragma once
// The replies the helper gives when it turns a request down or fails it, and the way
// its log lines name places.

#include "helper-protocol/HelperSocket.hpp"
#include "helper-protocol/SnapshotHelperProtocol.hpp"
#include "helper/ReadPlan.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tandrel::helperReplies {

// A reply that says the request failed, with `text`.
SnapshotHelperProtocol::Reply failed(std::string text);
// Logs why `caller` was turned away and gives the reply that says so.
SnapshotHelperProtocol::Reply refused(const PeerCredentials& caller, const std::string& request,
                                      std::string_view why, std::string_view reply);
// The places, the first few named (quoted: users name their own folders) and the rest
// counted, so that one line stays short whatever the layout.
std::string joinedPlaces(const std::vector<std::string>& places);
std::string joinedPlaces(const std::vector<ReadPlan::Left>& places);

}  // namespace tandrel::helperReplies
