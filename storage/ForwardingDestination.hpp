#pragma once
// A destination that hands every call to another one. Wrappers derive from it and
// override only what they change, so a wrapped destination runs the same code paths
// as the one it wraps, readInto's reuse of memory and readAtMost's bound included (a
// wrapper that watches reads watches both; read goes through readInto), and a member
// added to Destination is forwarded in this one place. openStaging is not forwarded: it
// gathers the bytes and writes them through this destination's openWrite, so that a
// wrapper that changes writing changes the writing of staged files too. Nor is
// listWithin: it lists through this destination's list(), one page a listing, so that a
// wrapper that changes listing changes budgeted listings too; a wrapper that lists as
// the one it wraps forwards it itself, keeping the pages a storage counts.

#include "storage/Destination.hpp"

#include <memory>

namespace tandrel {

class ForwardingDestination : public Destination {
public:
    explicit ForwardingDestination(std::shared_ptr<Destination> underlying)
        : underlying_(std::move(underlying)) {}

    // The destination every call goes to; shared with whoever made it, never replaced.
    const std::shared_ptr<Destination>& underlying() const { return underlying_; }

    DestinationID id() const override { return underlying_->id(); }
    DestinationKind kind() const override { return underlying_->kind(); }
    std::string place() const override { return underlying_->place(); }
    DestinationCapabilities capabilities() override { return underlying_->capabilities(); }
    Availability availability() noexcept override { return underlying_->availability(); }
    bool exists(const RepoPath& path) override { return underlying_->exists(path); }
    std::optional<std::int64_t> size(const RepoPath& of) override { return underlying_->size(of); }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        underlying_->readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        return underlying_->readAtMost(path, most);
    }
    std::size_t readsWorthOverlapping() const override {
        return underlying_->readsWorthOverlapping();
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        return underlying_->openWrite(path);
    }
    std::vector<RepoPath> list(const RepoPath& path) override { return underlying_->list(path); }
    void remove(const RepoPath& path) override { underlying_->remove(path); }
    std::optional<EntryLook> look(const RepoPath& path) override { return underlying_->look(path); }
    void setAside(const RepoPath& from, const RepoPath& to) override {
        underlying_->setAside(from, to);
    }
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override {
        return underlying_->setAsideAsLooked(from, to, looked);
    }
    std::optional<std::int64_t> freeSpace() override { return underlying_->freeSpace(); }
    std::optional<WriteRefusal> writeRefusal(const RepoPath& path) noexcept override {
        return underlying_->writeRefusal(path);
    }
    std::size_t writesWorthOverlapping() const override {
        return underlying_->writesWorthOverlapping();
    }

private:
    std::shared_ptr<Destination> underlying_;
};

}  // namespace tandrel
