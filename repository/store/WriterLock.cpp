#include "repository/store/WriterLock.hpp"

#include "core/model/RepositoryJSON.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/PrivateFolderWording.hpp"
#include "repository/Repository.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tandrel {

WriterLock::WriterLock(Destination& destination, RepoPath file, const DeviceID& device,
                       std::optional<std::string> localName)
    : destination_(destination), file_(std::move(file)), deviceHex_(device.hex()) {
    if (localName) local_ = std::make_unique<LocalExclusion>(std::move(*localName));
}

WriterLock::Read WriterLock::read() noexcept {
    Read result;
    try {
        const std::optional<std::int64_t> size = destination_.size(file_);
        if (size && *size > largestReadableFile) {
            result.found = Found::unreadable;
        } else if (size) {
            result.bytes = destination_.read(file_, std::nullopt);
            result.found = Found::unreadable;
            result.lock = RepositoryJSON::decoder().decode<RepositoryLock>(
                std::span<const std::uint8_t>(result.bytes));
            result.found = Found::lock;
        }
    } catch (...) {
        // A failed read is no lock; a failed decoding leaves `found` unreadable.
    }
    return result;
}

RepositoryLock::Verdict WriterLock::claim(std::string_view deviceName, Date now) noexcept {
    switch (local_ ? local_->tryHold() : LocalExclusion::Hold::held) {
        case LocalExclusion::Hold::held:
            break;
        case LocalExclusion::Hold::taken: {
            // Another process of this device is writing.
            const Read found = read();
            const bool ours = found.lock && found.lock->deviceID == deviceHex_;
            return RepositoryLock::Verdict::heldHere(ours ? found.lock->acquiredAt : now);
        }
        case LocalExclusion::Hold::unavailable:
            // Another process of this device might be writing unseen.
            try {
                return RepositoryLock::Verdict::notExcluded(
                    PrivateFolderWording::sentences(local_->problems()));
            } catch (...) {
                return RepositoryLock::Verdict::notExcluded({});
            }
    }
    const auto refused = [this](RepositoryLock::Verdict verdict) {
        if (local_) local_->release();
        return verdict;
    };

    const Read found = read();
    if (found.found == Found::unreadable)
        return refused(RepositoryLock::Verdict::heldBy(localized("another computer"), now));
    const std::optional<RepositoryLock>& existing = found.lock;
    RepositoryLock::Verdict verdict = RepositoryLock::evaluate(existing, deviceHex_, now);
    if (!verdict.mayWrite()) return refused(verdict);

    const bool renewal = existing && existing->deviceID == deviceHex_ && !existing->isStale(now);
    std::string text;
    std::chrono::steady_clock::duration writing{};
    try {
        RepositoryLock lock;
        lock.deviceName = std::string(deviceName);
        lock.deviceID = deviceHex_;
        lock.acquiredAt = existing && existing->deviceID == deviceHex_ ? existing->acquiredAt : now;
        lock.heartbeatAt = now;
        text = RepositoryJSON::encoder(false).encode(lock);
        const auto start = std::chrono::steady_clock::now();
        // A repeat is harmless: what stands is read back below, whoever wrote last.
        Repository::write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_,
            destination_, Repository::Repeats::harmless);
        writing = std::chrono::steady_clock::now() - start;
    } catch (...) {
        // A renewal leaves this device's fresh record in place, and the next heartbeat
        // writes it again. A new claim without a record would write where no other
        // device can see it.
        if (renewal) return verdict;
        return refused(RepositoryLock::Verdict::unrecorded());
    }

    if (!renewal) {
        // Whoever found the file free at the same moment writes its record meanwhile.
        const auto least = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(settleAtLeast));
        std::this_thread::sleep_for(least > 2 * writing ? least : 2 * writing);
    }
    const Read back = read();
    if (std::string(back.bytes.begin(), back.bytes.end()) == text) return verdict;
    // Nothing there to read back: the record written is not where others look.
    if (back.found == Found::nothing) {
        if (renewal) return verdict;
        return refused(RepositoryLock::Verdict::unrecorded());
    }
    // Another writer's record stands: it holds the lock.
    if (back.lock && back.lock->deviceID != deviceHex_) {
        return refused(
            RepositoryLock::Verdict::heldBy(back.lock->deviceName, back.lock->acquiredAt));
    }
    return refused(RepositoryLock::Verdict::heldBy(
        back.lock ? back.lock->deviceName : localized("another computer"), now));
}

void WriterLock::heartbeat(std::string_view deviceName, Date now) noexcept {
    claim(deviceName, now);
}

void WriterLock::release() noexcept {
    // While another process of this device writes, the file is its lock; and where the
    // exclusion cannot be had, one might be writing unseen. This one's own record then
    // goes stale and is taken over.
    if (local_ && local_->tryHold() != LocalExclusion::Hold::held) return;
    try {
        destination_.remove(file_);
    } catch (...) {
    }
    if (local_) local_->release();
}

}  // namespace tandrel
