/*
 * Gathers writes in one buffer and hands it to the subclass's store() in a single call. One mutex
 * guards all state and commit() holds it for the whole upload, so write() and cancel() from other
 * threads wait. The mutex isn't recursive: store() and prepareContent() must not call back into
 * the locking methods.
 */
#include "object-storage/transport/BufferedWriter.hpp"

#include "object-storage/transport/RetryPolicy.hpp"

#include <algorithm>

namespace tandrel {

void BufferedWriter::write(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // An empty write leaves the content unchanged, so the digest still holds.
    if (!bytes.empty()) sha256_.reset();
}

void BufferedWriter::commit() {
    const std::lock_guard lock(mutex_);
    if (committed_) return;
    if (cancelled_) throw DestinationError::writeFailed(path_, "the writer was cancelled");
    storedAsWritten_ = store(buffer_);
    committed_ = true;
}

void BufferedWriter::prepare(std::span<const std::uint8_t, 32> sha256) {
    const std::lock_guard lock(mutex_);
    // Set before prepareContent(), which may read it through knownSHA256().
    sha256_.emplace();
    std::copy(sha256.begin(), sha256.end(), sha256_->begin());
    prepareContent(buffer_);
}

void BufferedWriter::allowRepeats() {
    const std::lock_guard lock(mutex_);
    repeatsAllowed_ = true;
}

// Called by store(), under the lock commit() holds.
bool BufferedWriter::mayRepeat() const {
    return repeatsAllowed_ || RetryPolicy::writesOnlyOnce(path_);
}

bool BufferedWriter::storedAsWritten() const {
    const std::lock_guard lock(mutex_);
    return committed_ && storedAsWritten_;
}

void BufferedWriter::cancel() noexcept {
    const std::lock_guard lock(mutex_);
    buffer_.clear();
    buffer_.shrink_to_fit();
    cancelled_ = true;
}

}  // namespace tandrel
