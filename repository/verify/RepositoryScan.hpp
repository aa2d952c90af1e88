#pragma once
// What verification and damage attribution read, served from a repository's parts:
// its destination, cipher, in-memory index, head and a way to read one blob.

#include "crypto/BlobCipher.hpp"
#include "repository/store/KnownDamage.hpp"
#include "repository/store/RepositoryIndex.hpp"
#include "repository/verify/DamageAttribution.hpp"
#include "repository/verify/Reachability.hpp"
#include "repository/verify/Verification.hpp"
#include "storage/Destination.hpp"

#include <optional>
#include <string>
#include <unordered_map>

namespace tandrel {

class RepositoryScan final : public Verification::Packs, public DamageAttribution::Source {
public:
    // Everything given must outlive the scan. `awaitingIndexFile`: the packs the index
    // names that no index file names yet; `damage`: the blobs known damaged where they
    // lie, which the index reads from a sound copy where it has one.
    RepositoryScan(Destination& destination, const BlobCipher& cipher, const RepositoryIndex& index,
                   std::vector<SnapshotID> head, Reachability::BlobReader blob,
                   std::unordered_set<PackID> awaitingIndexFile = {}, KnownDamage damage = {});

    std::unordered_set<PackID> known() override;
    std::vector<PackID> present() override;
    std::vector<std::uint8_t> read(const PackID& pack) override;
    void check(std::span<const std::uint8_t> bytes, const PackID& pack) override;
    std::vector<BlobID> unopenedBlobs(std::span<const std::uint8_t> bytes,
                                      const PackID& pack) override;
    std::vector<Verification::Damage> attribute(std::vector<Verification::Damage> damages) override;
    std::vector<BlobID> storedElsewhere(const PackID& pack) override;
    std::vector<Verification::SnapshotProblem> snapshotProblems() override;
    std::unordered_set<PackID> awaitingIndexFile() override;
    std::unordered_set<PackID> awaitingAndReached() override;
    std::vector<Verification::ContentNotStored> contentNotStored() override;

    std::vector<SnapshotID> snapshotIDs() override;
    std::optional<BlobID> rootTree(const SnapshotID& snapshot) override;
    std::optional<std::uint64_t> recordedFiles(const SnapshotID& snapshot) override;
    std::optional<PackID> packOf(const BlobID& blob) override;
    std::vector<BlobID> blobsIn(const PackID& pack) override;
    std::vector<DamageAttribution::TreeEntry> tree(const BlobID& tree) override;

private:
    // Why a tree or what it reaches cannot be restored, or nothing, and how many files
    // recorded without their content it reaches; each tree is judged once, whatever
    // number of snapshots share it.
    struct Verdict {
        std::optional<std::string> problem;
        std::uint64_t contentNotStored = 0;
    };
    using TreeVerdicts = std::unordered_map<BlobID, Verdict>;
    Verdict verdictBelow(const BlobID& tree, TreeVerdicts& verdicts);
    // Whether the index places a blob the snapshots reach; notes a pack awaiting its
    // index file that holds it.
    bool placed(const BlobID& blob);

    Destination& destination_;
    const BlobCipher& cipher_;
    const RepositoryIndex& index_;
    std::vector<SnapshotID> head_;
    Reachability::BlobReader blob_;
    std::unordered_set<PackID> awaiting_;
    std::unordered_set<PackID> reached_;
    std::vector<Verification::ContentNotStored> contentNotStored_;
    KnownDamage damage_;
    // The file counts of the records rootTree read.
    std::unordered_map<SnapshotID, std::uint64_t> recordedFiles_;
};

}  // namespace tandrel
