#include "object-storage/s3/S3Writer.hpp"

#include "object-storage/s3/S3Requests.hpp"

namespace tandrel {

S3Writer::S3Writer(std::shared_ptr<const S3Destination::Requests> requests, RepoPath path)
    : requests_(std::move(requests)), path_(std::move(path)), key_(requests_->key(path_)) {}

void S3Writer::write(std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void S3Writer::commit() {
    const std::lock_guard lock(mutex_);
    if (committed_) return;
    if (cancelled_) throw DestinationError::writeFailed(path_, "the writer was cancelled");
    const S3Response response = requests_->send("PUT", key_, {}, {}, buffer_);
    S3Destination::Requests::check(response);
    committed_ = true;
}

void S3Writer::cancel() noexcept {
    const std::lock_guard lock(mutex_);
    buffer_.clear();
    buffer_.shrink_to_fit();
    cancelled_ = true;
}

}  // namespace tandrel
