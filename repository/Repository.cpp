#include "repository/Repository.hpp"

#include "repository/store/RepositoryState.hpp"

namespace tandrel {

// Every member hands its call to the state behind the face unchanged.

Repository::Repository(std::unique_ptr<State> state) : state_(std::move(state)) {}

Repository::~Repository() = default;

RepositoryIndex Repository::rebuildIndexFromPacks() const {
    return state_->rebuildIndexFromPacks();
}

void Repository::setLimits(const Limits& limits) {
    state_->setLimits(limits);
}

Destination& Repository::destination() const {
    return state_->destination();
}
const RepositoryConfig& Repository::config() const {
    return state_->config();
}
const RepositoryKeys& Repository::keys() const {
    return state_->keys();
}
const BlobCipher& Repository::cipher() const {
    return state_->cipher();
}
const DeviceID& Repository::deviceID() const {
    return state_->deviceID();
}
const std::string& Repository::appVersion() const {
    return state_->appVersion();
}

Repository::Stored Repository::store(std::span<const std::uint8_t> data, BlobType type) {
    return state_->store(data, type);
}

SnapshotID Repository::commit(const BlobID& rootTree, const std::vector<SnapshotSource>& sources,
                              const SnapshotStats& stats, const std::set<SnapshotFlag>& flags,
                              std::string_view deviceName,
                              const std::vector<std::string>& excludeRules,
                              std::optional<SnapshotID> parent, Date now) {
    return state_->commit(rootTree, sources, stats, flags, deviceName, excludeRules,
                          std::move(parent), now);
}

void Repository::refreshReadMe() noexcept {
    state_->refreshReadMe();
}

Repository::Named Repository::handOver(HandedChunks chunks, BlobType type, Placed placed) {
    return state_->handOver(std::move(chunks), type, std::move(placed));
}

void Repository::handOver(std::vector<HandedBatch> batches, BlobType type) {
    state_->handOver(std::move(batches), type);
}

void Repository::finishHandOvers() {
    state_->finishHandOvers();
}

void Repository::waitForPlacing() {
    state_->waitForPlacing();
}

void Repository::addHold(const RetentionHold& hold) {
    state_->addHold(hold);
}
HoldStore::Loaded Repository::holds() {
    return state_->holds();
}
std::vector<RetentionHold> Repository::activeHolds() {
    return state_->activeHolds();
}
void Repository::clearHold(const RetentionHold& hold, Date now) {
    state_->clearHold(hold, now);
}

void Repository::reload() {
    state_->reload();
}

RepositoryLock::Verdict Repository::claimWriting(std::string_view deviceName, Date now) noexcept {
    return state_->claimWriting(deviceName, now);
}
void Repository::heartbeat(std::string_view deviceName, Date now) noexcept {
    state_->heartbeat(deviceName, now);
}
void Repository::releaseWriting() noexcept {
    state_->releaseWriting();
}

std::int64_t Repository::storedBytes() {
    return state_->storedBytes();
}
std::optional<std::int64_t> Repository::freeSpaceAtPrimary() {
    return state_->freeSpaceAtPrimary();
}
DestinationHealth Repository::health() const {
    return state_->health();
}
HeadRecord Repository::head() const {
    return state_->head();
}
std::vector<SnapshotID> Repository::snapshotIDs() const {
    return state_->snapshotIDs();
}
std::uint64_t Repository::counter() const {
    return state_->counter();
}
std::int64_t Repository::blobCount() const {
    return state_->blobCount();
}
bool Repository::contains(const BlobID& id) const {
    return state_->contains(id);
}
SnapshotRecord Repository::snapshot(const SnapshotID& id) const {
    return state_->snapshot(id);
}
std::vector<std::uint8_t> Repository::blob(const BlobID& id) const {
    return state_->blob(id);
}

std::optional<RetentionPolicy> Repository::retentionPolicy() const noexcept {
    return state_->retentionPolicy();
}
void Repository::setRetentionPolicy(const RetentionPolicy& policy) {
    state_->setRetentionPolicy(policy);
}
Verification::Report Repository::verify(const Verification::Depth& depth, Date now) {
    return state_->verify(depth, now);
}
std::vector<PackID> Repository::indexUnindexedPacks(std::string_view deviceName, Date now) {
    return state_->indexUnindexedPacks(deviceName, now);
}

void Repository::blobs(std::span<const BlobID> ids, const BlobReceiver& receive) const {
    state_->blobs(ids, receive);
}
std::optional<std::uint32_t> Repository::storedSize(const BlobID& id) const {
    return state_->storedSize(id);
}
void Repository::recycle(std::vector<std::uint8_t> plaintext) const {
    state_->recycle(std::move(plaintext));
}

RecoveryKey Repository::addRecoveryKey(std::optional<std::string> hint) {
    return state_->addRecoveryKey(std::move(hint));
}
void Repository::addKeyFile(const KeyFile& keyFile) {
    state_->addKeyFile(keyFile);
}
std::vector<KeyFile> Repository::keyFiles() const {
    return state_->keyFiles();
}
void Repository::removeKeyFile(const KeyFile& keyFile) {
    state_->removeKeyFile(keyFile);
}

}  // namespace tandrel
