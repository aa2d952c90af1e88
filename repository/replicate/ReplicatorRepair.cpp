#include "repository/format/RepositoryFormat.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/PackReader.hpp"
#include "repository/store/RepositoryFiles.hpp"

namespace tandrel {

Replicator::RepairResult Replicator::repair(const std::vector<PackID>& packs, Destination& from,
                                            Destination& into, const RepositoryKeys& keys) {
    const std::lock_guard lock(mutex_);
    const BlobCipher cipher(keys, BlobCipher::Sealing::nonceFromStoredBytes);
    RepairResult result;
    for (const PackID& id : packs) {
        const RepoPath path = RepositoryLayout::pack(id);
        std::optional<PackReader> checked;
        try {
            // A pack's name is the hash of its bytes, so one that passes the check under
            // this name holds exactly what the primary lost.
            checked.emplace(RepositoryFiles::readWhole(from, path, RepositoryFormat::Largest::pack),
                            id, cipher);
        } catch (const std::exception&) {
            result.refused.push_back(id);
            continue;
        }
        auto writer = into.openWrite(path);
        writer->write(checked->bytes());
        writer->commit();
        result.repaired.push_back(id);
    }
    return result;
}

}  // namespace tandrel
