#include "storage/Destination.hpp"

#include "storage/HugePageAllocator.hpp"

#include <string>
#include <string_view>

namespace tandrel {

namespace {

// The underlying text of a listing that passed its budget; a DestinationError's
// detail, worded for people elsewhere.
constexpr std::string_view endlessListing = "the listing does not end";

// Keeps every byte written until the path is known, then writes them at once.
class GatheringWriter final : public StagingWriter {
public:
    explicit GatheringWriter(Destination& destination) : destination_(destination) {}

    void write(std::span<const std::uint8_t> bytes) override {
        if (finished_) throw DestinationError::writeFailed(RepoPath(), std::string(finishedText));
        gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
    }

    void prepareAs(const RepoPath& path, std::span<const std::uint8_t, 32> sha256) override {
        if (finished_) throw DestinationError::writeFailed(path, std::string(finishedText));
        handOver(path);
        prepared_->prepare(sha256);
    }

    void commitAs(const RepoPath& path) override {
        if (finished_) throw DestinationError::writeFailed(path, std::string(finishedText));
        finished_ = true;
        if (!prepared_) handOver(path);
        prepared_->commit();
        storedAsWritten_ = prepared_->storedAsWritten();
        prepared_ = nullptr;
    }

    void cancel() noexcept override {
        finished_ = true;
        gathered_ = {};
        if (prepared_) prepared_->cancel();
        prepared_ = nullptr;
    }

    bool storedAsWritten() const override { return storedAsWritten_; }
    bool holdsWholeFile() const override { return true; }

private:
    // Hands the bytes gathered to a writer for `path`.
    void handOver(const RepoPath& path) {
        if (prepared_) return;
        prepared_ = destination_.openWrite(path);
        // A writer that keeps what it is given (a network destination's does, to send
        // it whole) holds its own copy by now: this one goes before the commit, so a
        // pack under way is held once, not twice, for as long as it is sent.
        const auto bytes = std::move(gathered_);
        gathered_ = {};
        prepared_->write(bytes);
    }

    static constexpr std::string_view finishedText = "the writer is already finished";

    Destination& destination_;
    // Filled piece by piece on the one thread that writes every pack of the process:
    // huge pages spare it a page fault for every 4 KiB of a pack of tens of megabytes.
    std::vector<std::uint8_t, HugePageAllocator<std::uint8_t>> gathered_;
    // The writer for the path, once known.
    std::unique_ptr<DurableWriter> prepared_;
    bool finished_ = false;
    bool storedAsWritten_ = false;
};

}  // namespace

std::unique_ptr<StagingWriter> Destination::openStaging() {
    return std::make_unique<GatheringWriter>(*this);
}

std::vector<std::uint8_t> Destination::read(const RepoPath& path, std::optional<ByteRange> range) {
    std::vector<std::uint8_t> bytes;
    readInto(path, range, bytes);
    return bytes;
}

std::vector<std::uint8_t> Destination::readAtMost(const RepoPath& path, std::int64_t most) {
    std::vector<std::uint8_t> bytes = read(path, std::nullopt);
    if (static_cast<std::int64_t>(bytes.size()) > most)
        throw DestinationError::ioFailed(path, "the file is longer than it may be");
    return bytes;
}

std::string Destination::place() const {
    return "destination " + id().value().uuidString();
}

std::vector<ListedFile> Destination::listSized(const RepoPath& path) {
    std::vector<ListedFile> listed;
    for (RepoPath& entry : list(path))
        listed.push_back({std::move(entry), std::nullopt});
    return listed;
}

std::vector<RepoPath> Destination::listWithin(const RepoPath& path, ListingBudget& budget) {
    if (!budget.takePage()) throw DestinationError::ioFailed(path, std::string(endlessListing));
    std::vector<RepoPath> listed = list(path);
    if (!budget.takeNames(listed.size()))
        throw DestinationError::ioFailed(path, std::string(endlessListing));
    return listed;
}

std::optional<EntryLook> Destination::look(const RepoPath& path) {
    // A size alone stays the same while a file is rewritten: it tells no change.
    throw DestinationError::ioFailed(path, "this storage shows no time or tag of a file");
}

void Destination::setAside(const RepoPath& from, const RepoPath&) {
    throw DestinationError::renameFailed(from, "this storage cannot rename");
}

SetAsideAsLooked Destination::setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                               const EntryLook& looked) {
    setAside(from, to);
    return movedAsLooked(from, to, looked);
}

SetAsideAsLooked Destination::movedAsLooked(const RepoPath& from, const RepoPath& to,
                                            const EntryLook& looked) {
    if (looked.identity.empty()) return SetAsideAsLooked::moved;
    std::optional<EntryLook> moved;
    try {
        moved = look(to);
    } catch (...) {
        // What lies there cannot be told: it may be another's record, so it goes back.
    }
    if (moved && moved->kind == looked.kind && moved->identity == looked.identity)
        return SetAsideAsLooked::moved;
    try {
        setAside(to, from);
    } catch (...) {
        return SetAsideAsLooked::keptAside;
    }
    return SetAsideAsLooked::leftInPlace;
}

}  // namespace tandrel
