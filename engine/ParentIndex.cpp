#include "engine/ParentIndex.hpp"

#include "platform/crypto/SHA256.hpp"
#include "repository/format/ContentCoverage.hpp"

#include <algorithm>
#include <exception>

namespace tandrel {

namespace {

// Trees asked of the repository in one request.
constexpr std::size_t treesPerRequest = 256;

std::uint64_t bigEndian(const std::uint8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool sameHoles(const std::optional<std::vector<TreeObject::SparseRange>>& stored,
               const std::optional<std::vector<FileMetadata::SparseRange>>& current) {
    if (stored.has_value() != current.has_value()) return false;
    if (!stored) return true;
    if (stored->size() != current->size()) return false;
    for (std::size_t i = 0; i < stored->size(); ++i) {
        if ((*stored)[i].offset != (*current)[i].offset ||
            (*stored)[i].length != (*current)[i].length)
            return false;
    }
    return true;
}

bool sameTime(const TreeObject::Timestamp& stored, const FileMetadata::Timestamp& current) {
    return stored.seconds == current.seconds && stored.nanoseconds == current.nanoseconds;
}

}  // namespace

ParentIndex::PathDigest::PathDigest(std::span<const std::string> path) {
    // One buffer per thread: a lookup per file must not allocate.
    thread_local std::vector<std::uint8_t> fed;
    fed.clear();
    for (const std::string& name : path) {
        fed.insert(fed.end(), name.begin(), name.end());
        fed.push_back(0);
    }
    const SHA256::Digest digest = SHA256::hash(fed);
    high = bigEndian(digest.data());
    low = bigEndian(digest.data() + 8);
}

namespace {

// The digest of the path of `name` in the folder at `place`, as PathDigest makes it.
template <typename Place>
ParentIndex::PathDigest digestAt(const Place* place, const std::string& name) {
    thread_local std::vector<const std::string*> names;
    thread_local std::vector<std::uint8_t> fed;
    names.clear();
    for (; place != nullptr; place = place->above.get())
        names.push_back(&place->name);
    fed.clear();
    for (auto outer = names.rbegin(); outer != names.rend(); ++outer) {
        fed.insert(fed.end(), (*outer)->begin(), (*outer)->end());
        fed.push_back(0);
    }
    fed.insert(fed.end(), name.begin(), name.end());
    fed.push_back(0);
    const SHA256::Digest digest = SHA256::hash(fed);
    return {bigEndian(digest.data()), bigEndian(digest.data() + 8)};
}

}  // namespace

ParentIndex::Place::~Place() {
    std::shared_ptr<Place> next = std::move(above);
    while (next && next.use_count() == 1)
        next = std::move(next->above);
}

// The trees are read a level at a time, many in one request, so that trees lying
// side by side in a pack come with one read instead of one open and read each. A path
// met twice keeps what the later entry recorded, as in a walk of one tree after
// another: a level lists its trees in that walk's order.
ParentIndex ParentIndex::build(const SnapshotID& from, BackupRepository& in) {
    const SnapshotRecord record = in.snapshot(from);
    ParentIndex index;
    const auto root = BlobID::fromBytes(record.rootTree);
    if (!root) return index;
    index.byPath_.reserve(static_cast<std::size_t>(record.stats.files));
    std::vector<std::pair<BlobID, PlaceRef>> level{{*root, nullptr}};
    std::vector<BlobID> ids;
    std::vector<std::vector<std::uint8_t>> plaintexts;
    while (!level.empty()) {
        std::vector<std::pair<BlobID, PlaceRef>> next;
        for (std::size_t first = 0; first < level.size(); first += treesPerRequest) {
            const std::size_t count = std::min(treesPerRequest, level.size() - first);
            ids.clear();
            for (std::size_t i = first; i < first + count; ++i)
                ids.push_back(level[i].first);
            plaintexts.assign(count, {});
            std::exception_ptr failure;
            in.blobs(ids, [&](std::size_t i, std::vector<std::uint8_t> plaintext,
                              std::exception_ptr error) {
                if (error && !failure) failure = error;
                plaintexts[i] = std::move(plaintext);
            });
            if (failure) std::rethrow_exception(failure);
            for (std::size_t i = 0; i < count; ++i) {
                const auto entries = TreeObject::decode(plaintexts[i]);
                plaintexts[i] = {};
                index.absorb(entries, level[first + i].second, next);
            }
        }
        level = std::move(next);
    }
    return index;
}

void ParentIndex::absorb(const std::vector<TreeObject::Entry>& entries, const PlaceRef& at,
                         std::vector<std::pair<BlobID, PlaceRef>>& folders) {
    std::string name;
    for (const TreeObject::Entry& entry : entries) {
        name.assign(entry.name.begin(), entry.name.end());
        switch (entry.entryType) {
            case TreeObject::EntryType::file:
                // A file recorded without its content is read again, never passed on.
                if (entry.status == TreeObject::Status::ok && entry.contentBlobs &&
                    !ContentCoverage::lacksContent(entry)) {
                    byPath_.insert_or_assign(
                        digestAt(at.get(), name),
                        Known{entry.size.value_or(0), entry.modificationTime, entry.changeTime,
                              *entry.contentBlobs, entry.hardlinkGroup, entry.sparseRanges});
                }
                break;
            case TreeObject::EntryType::directory:
                // Whatever the directory's own status, the files its tree records count.
                if (entry.childTree)
                    folders.emplace_back(*entry.childTree, std::make_shared<Place>(name, at));
                break;
            default:
                break;
        }
    }
}

std::optional<std::vector<BlobID>> ParentIndex::reusableContent(
    std::span<const std::string> path, const FileMetadata& metadata) const {
    if (byPath_.empty()) return std::nullopt;
    const auto found = byPath_.find(PathDigest(path));
    if (found == byPath_.end()) return std::nullopt;
    const Known& known = found->second;
    if (known.size != metadata.size ||
        !sameTime(known.modificationTime, metadata.modificationTime) ||
        !sameTime(known.changeTime, metadata.changeTime) ||
        !sameHoles(known.sparseRanges, metadata.sparseRanges)) {
        return std::nullopt;
    }
    return known.contentBlobs;
}

}  // namespace tandrel
