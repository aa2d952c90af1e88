#pragma once
// What a copy of the repository says about itself: which location it is, when it was
// last brought up to date, which snapshots its head names and which packs it holds.
// Each replication run leaves one, signed, under the copy's replicas folder; nothing
// here reads it back. Also the outcome of one replication run, for its caller.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"
#include "platform/uuid/UUID.hpp"
#include "storage/DestinationKind.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct ReplicaStateRecord {
    static constexpr std::int64_t currentVersion = 2;
    static constexpr std::string_view verified = "verified";
    static constexpr std::string_view writtenLocally = "writtenLocally";

    std::int64_t v = currentVersion;
    UUID replicaID{UUID::Bytes{}};               // the location's destination identifier
    std::string kind;                            // kindText of the location's kind
    std::string label;                           // always empty
    Date lastSyncAt;                             // when the run started
    std::vector<UUID> holdsSnapshots;            // the copy's head, in its order
    std::vector<std::uint8_t> holdsPacksDigest;  // 32 bytes over the packs present
    std::string durability;                      // verified or writtenLocally
    std::optional<Date> lastVerifiedAt;          // lastSyncAt when verified

    // "cloud", "local", "external" or "network"; a synthetic location is "local".
    static std::string_view kindText(const DestinationKind& kind);

    // Every key is required except lastVerifiedAt; unknown keys and `v` are ignored.
    JSON encode(const JSONEncoding& encoding) const;
    static ReplicaStateRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const ReplicaStateRecord&, const ReplicaStateRecord&) = default;
};

// The outcome of one replication run.
struct ReplicationReport {
    std::int64_t packsCopied = 0;          // written and intact when read back
    std::int64_t bytesCopied = 0;          // their total size
    std::int64_t packsAlreadyPresent = 0;  // the primary's packs the copy already held
    bool isCurrent = false;                // nothing failed and the primary did not move
    std::vector<PackID> failedObjects;     // written but damaged on read-back, in copy order
    bool sourceAdvancedDuringRun = false;  // the primary's head changed or went unreadable
    std::int64_t snapshotsCopied = 0;      // backups its head names now and did not before
    std::int64_t keysRemoved = 0;          // key files the primary no longer has
    std::int64_t snapshotsLetGo = 0;       // backups its head named before and no longer does

    friend bool operator==(const ReplicationReport&, const ReplicationReport&) = default;
};

}  // namespace tandrel
