#pragma once
// The durable writer of the network destinations: holds the whole object in memory
// and stores it in one go on commit. A failed commit keeps the buffer, so a later
// commit sends it again; a committed writer sends nothing more; a cancelled writer
// refuses to commit, so nothing it did not write is ever stored.

#include "platform/crypto/SHA256.hpp"
#include "storage/Destination.hpp"
#include "storage/HugePageAllocator.hpp"

#include <mutex>
#include <optional>

namespace tandrel {

class BufferedWriter : public DurableWriter {
public:
    explicit BufferedWriter(RepoPath path) : path_(std::move(path)) {}

    void write(std::span<const std::uint8_t> bytes) final;
    void commit() final;
    void cancel() noexcept final;
    bool storedAsWritten() const final;
    void prepare(std::span<const std::uint8_t, 32> sha256) final;
    void allowRepeats() final;

protected:
    const RepoPath& path() const { return path_; }
    // Whether the upload may be sent again after a failure that may pass: its name
    // allows it (RetryPolicy::writesOnlyOnce), or its caller said a repeat is harmless.
    bool mayRepeat() const;
    // The SHA-256 of the content, when the caller told it and nothing was written since.
    const std::optional<SHA256::Digest>& knownSHA256() const { return sha256_; }
    // Works out, ahead of store(), what the whole content decides, once knownSHA256()
    // is told; nothing by default.
    virtual void prepareContent(std::span<const std::uint8_t> content) { (void)content; }
    // Sends the whole object; throws what the sending throws. True when the server's
    // answer confirms it keeps exactly `content`.
    virtual bool store(std::span<const std::uint8_t> content) = 0;

private:
    RepoPath path_;
    mutable std::mutex mutex_;
    // A pack is tens of megabytes: its pages are faulted in as huge pages where the
    // kernel allows, so filling it does not hold up the thread that writes every pack.
    std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> buffer_;
    std::optional<SHA256::Digest> sha256_;
    bool committed_ = false;
    bool storedAsWritten_ = false;
    bool cancelled_ = false;
    bool repeatsAllowed_ = false;
};

}  // namespace tandrel
