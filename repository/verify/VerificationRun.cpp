#include "repository/verify/Verification.hpp"

#include "core/wording/LocalizedText.hpp"
#include "crypto/BlobCipherError.hpp"
#include "repository/format/PackFile.hpp"
#include "storage/DestinationError.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <algorithm>

namespace tandrel::Verification {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PackFile::Error& failure) {
        switch (failure.kind()) {
            case PackFile::Error::Kind::tooSmall:
                return localized("it is shorter than a pack can be");
            case PackFile::Error::Kind::hashMismatch:
                return localized("its contents no longer match its name");
            case PackFile::Error::Kind::badHeader:
            case PackFile::Error::Kind::badTrailer:
                return localized("it is not a pack file any more");
            case PackFile::Error::Kind::directoryLengthOutOfRange:
            case PackFile::Error::Kind::directoryCorrupted:
                return localized("its contents list is damaged");
            case PackFile::Error::Kind::blobNotPresent:
                return localized("it lacks a part that the backup places in it");
            case PackFile::Error::Kind::blobRangeOutOfBounds:
                return localized("a part that the backup places in it lies past its end");
            case PackFile::Error::Kind::tooLarge:
                return localized("it is larger than any pack can be");
        }
    } catch (const DestinationError& failure) {
        switch (failure.kind()) {
            case DestinationError::Kind::notFound:
                return localized("it is missing");
            case DestinationError::Kind::shortRead:
                return localized("it is cut short");
            case DestinationError::Kind::permissionDenied:
                return localized("it may not be read");
            default:
                break;
        }
    } catch (const BlobCipherError&) {
        return localized("a part of it does not open with this backup's keys");
    } catch (...) {
    }
    // The case names and values of other failures are technical detail, not a reason.
    return localized("it cannot be read");
}

bool isStorageFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const StorageServiceFailure&) {
        return true;
    } catch (const DestinationError& failure) {
        // An answer cut on its way says nothing of the bytes stored.
        return failure.kind() == DestinationError::Kind::shortRead &&
               failure.holder() == DestinationError::Holder::answer;
    } catch (...) {
        return false;
    }
}

Report verify(const Depth& depth, Date now, Packs& packs, const Clock& clock) {
    // Taken once: packs sealed while this runs are not part of it.
    const std::unordered_set<PackID> known = packs.known();
    const std::vector<PackID> presentList = packs.present();
    const std::unordered_set<PackID> present(presentList.begin(), presentList.end());

    Report report;
    report.depth = depth;
    report.startedAt = now;
    report.packsTotal = static_cast<std::int64_t>(known.size());

    std::vector<PackID> candidates;
    // A pack the listing leaves out is read all the same: a listing that does not show
    // what is there is the server's fault, not damage, and only the read tells a pack
    // that is gone (it is missing) from one that is there.
    std::vector<PackID> unlisted;
    for (const PackID& pack : known) {
        (present.contains(pack) ? candidates : unlisted).push_back(pack);
    }
    const auto check = [&](const PackID& pack) {
        // One pack's bytes at a time.
        std::vector<std::uint8_t> bytes;
        try {
            bytes = packs.read(pack);
        } catch (...) {
            if (isStorageFailure(std::current_exception())) throw;
            Damage& damage = report.damaged.emplace_back(pack, describe(std::current_exception()));
            damage.damagedBlobs = packs.unopenedBlobs({}, pack);
            return;
        }
        report.bytesRead += bytes.size();
        try {
            packs.check(bytes, pack);
        } catch (...) {
            Damage damage(pack, describe(std::current_exception()));
            damage.damagedBlobs = packs.unopenedBlobs(bytes, pack);
            // Damaged framing alone (nothing known stored again) stays damage: the pack
            // is worth mending, though every blob of it opens.
            const bool mended =
                damage.damagedBlobs->empty() && !packs.storedElsewhere(pack).empty();
            (mended ? report.mended : report.damaged).push_back(std::move(damage));
            return;
        }
        report.intactPacks.push_back(pack);
    };
    for (const PackID& pack : unlisted)
        check(pack);

    const std::vector<PackID> chosen = choosePacks(std::move(candidates), depth);
    for (const PackID& pack : chosen)
        check(pack);

    if (depth.kind() == Depth::Kind::deep) {
        const std::unordered_set<PackID> awaiting = packs.awaitingIndexFile();
        for (const PackID& pack : presentList) {
            if (!known.contains(pack) || awaiting.contains(pack))
                report.unindexedPacks.push_back(pack);
        }
        report.unreadableSnapshots = packs.snapshotProblems();
        report.contentNotStored = packs.contentNotStored();
        const std::unordered_set<PackID> reached = packs.awaitingAndReached();
        for (const PackID& pack : report.unindexedPacks) {
            if (reached.contains(pack)) report.unindexedInUse.push_back(pack);
        }
    }

    if (!report.damaged.empty()) report.damaged = packs.attribute(std::move(report.damaged));
    if (depth.kind() == Depth::Kind::sampling) {
        // A deep check read every folder already; a sampled one names the versions whose
        // folder listing lies in a damaged pack it read, as a deep one would.
        for (const Damage& damage : report.damaged) {
            for (const SnapshotID& snapshot : damage.snapshotsLosingFolders) {
                const bool named = std::any_of(
                    report.unreadableSnapshots.begin(), report.unreadableSnapshots.end(),
                    [&](const SnapshotProblem& problem) { return problem.snapshot == snapshot; });
                if (!named)
                    report.unreadableSnapshots.push_back(
                        {snapshot, localized("a folder in it cannot be read")});
            }
        }
    }
    report.packsChecked = static_cast<std::int64_t>(unlisted.size() + chosen.size());
    report.finishedAt = Date::repositoryNow(clock);
    return report;
}

}  // namespace tandrel::Verification
