#pragma once
// A destination held in memory, for the tests of every module above storage that
// make many repositories: every file is a byte string under its path, folders exist
// while something lies beneath them, and a commit makes a file appear whole.
// Thread-safe.

#include "storage/Destination.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tandrel {

class InMemoryDestination final : public Destination {
public:
    DestinationID id() const override { return id_; }
    DestinationKind kind() const override { return DestinationKind::synthetic(); }
    DestinationCapabilities capabilities() override { return DestinationCapabilities::localAPFS; }
    Availability availability() noexcept override { return Availability::available(); }
    bool exists(const RepoPath& path) override;
    std::optional<std::int64_t> size(const RepoPath& of) override;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override;
    std::vector<RepoPath> list(const RepoPath& path) override;
    void remove(const RepoPath& path) override;
    std::optional<std::int64_t> freeSpace() override { return std::nullopt; }

    void put(const RepoPath& path, std::vector<std::uint8_t> bytes);

private:
    DestinationID id_{UUID::random()};
    std::mutex mutex_;
    std::map<std::string, std::vector<std::uint8_t>> files_;  // by the path's text
};

}  // namespace tandrel
