/*
 * Claims, renews and gives up the lock file by which devices agree on who writes. A claim reads
 * the file, sorts it into absent, valid or unreadable, lets RepositoryLock judge, and writes this
 * device's record only when the verdict allows. A heartbeat is the same claim repeated.
 */
#include "TandrelRepository/WriterLock.hpp"

#include "TandrelRepository/Repository.hpp"
#include "core/LocalizedText.hpp"
#include "core/RepositoryJSON.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tandrel {

namespace {

// `nothing` lets the claim go on, `unreadable` refuses it, and `lock` leaves the decision to the
// record.
enum class Found { nothing, lock, unreadable };

}  // namespace

WriterLock::WriterLock(Destination& destination, RepoPath file, const DeviceID& device)
    : destination_(destination), file_(std::move(file)), deviceHex_(device.hex()) {}

RepositoryLock::Verdict WriterLock::claim(std::string_view deviceName, Date now) noexcept {
    std::optional<RepositoryLock> existing;
    Found found = Found::nothing;
    try {
        const std::optional<std::int64_t> size = destination_.size(file_);
        if (size && *size > largestReadableFile) {
            found = Found::unreadable;
        } else if (size) {
            const std::vector<std::uint8_t> bytes = destination_.read(file_, std::nullopt);
            // Set between reading and decoding, so the catch below can tell which of the two
            // failed.
            found = Found::unreadable;
            existing = RepositoryJSON::decoder().decode<RepositoryLock>(
                std::span<const std::uint8_t>(bytes));
            found = Found::lock;
        }
    } catch (...) {
        // A failed read is no lock; a failed decoding leaves `found` unreadable.
    }
    if (found == Found::unreadable)
        return RepositoryLock::Verdict::heldBy(localized("another Mac"), now);

    RepositoryLock::Verdict verdict = RepositoryLock::evaluate(existing, deviceHex_, now);
    if (!verdict.mayWrite()) return verdict;

    try {
        RepositoryLock lock;
        lock.deviceName = std::string(deviceName);
        lock.deviceID = deviceHex_;
        // Renewing at 10:05 a lock this device took at 10:00 keeps 10:00 here; taking over another
        // device's lock stores 10:05 in both times.
        lock.acquiredAt = existing && existing->deviceID == deviceHex_ ? existing->acquiredAt : now;
        lock.heartbeatAt = now;
        const std::string text = RepositoryJSON::encoder(false).encode(lock);
        Repository::write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), file_,
            destination_);
    } catch (...) {
        // The caller still learns the verdict; the next heartbeat tries the write again.
    }
    return verdict;
}

// Writes nothing when the verdict bars this device.
void WriterLock::heartbeat(std::string_view deviceName, Date now) noexcept {
    claim(deviceName, now);
}

void WriterLock::release() noexcept {
    try {
        destination_.remove(file_);
    } catch (...) {
    }
}

}  // namespace tandrel
