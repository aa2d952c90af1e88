#pragma once
// A destination that reads through to another and refuses every write and removal
// before it reaches the storage: a repository opened for reading cannot change it.

#include "storage/Destination.hpp"

#include <exception>
#include <memory>
#include <ostream>
#include <string>

namespace tandrel {

class ReadOnlyDestination final : public Destination {
public:
    // A refused write or removal. Its text is fixed English.
    class Error : public std::exception {
    public:
        enum class Kind { writeRefused, removeRefused };

        static Error writeRefused(RepoPath path) {
            return Error(Kind::writeRefused, std::move(path));
        }
        static Error removeRefused(RepoPath path) {
            return Error(Kind::removeRefused, std::move(path));
        }

        Kind kind() const { return kind_; }
        const RepoPath& path() const { return path_; }
        const std::string& description() const { return description_; }
        const std::string& errorDescription() const { return description_; }
        const char* what() const noexcept override { return description_.c_str(); }

        friend bool operator==(const Error& left, const Error& right) {
            return left.kind_ == right.kind_ && left.path_ == right.path_;
        }

    private:
        Error(Kind kind, RepoPath path);

        Kind kind_;
        RepoPath path_;
        std::string description_;
    };

    // Shares `underlying` with whoever made it; the wrapper never replaces it.
    explicit ReadOnlyDestination(std::shared_ptr<Destination> wrapping)
        : underlying_(std::move(wrapping)) {}

    const std::shared_ptr<Destination>& underlying() const { return underlying_; }

    DestinationID id() const override { return underlying_->id(); }
    DestinationKind kind() const override { return underlying_->kind(); }
    DestinationCapabilities capabilities() override { return underlying_->capabilities(); }
    Availability availability() noexcept override { return underlying_->availability(); }
    bool exists(const RepoPath& path) override { return underlying_->exists(path); }
    std::optional<std::int64_t> size(const RepoPath& of) override { return underlying_->size(of); }
    std::vector<std::uint8_t> read(const RepoPath& path, std::optional<ByteRange> range) override {
        return underlying_->read(path, range);
    }
    // Throws Error::writeRefused; the underlying destination is not called.
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        throw Error::writeRefused(path);
    }
    std::vector<RepoPath> list(const RepoPath& path) override { return underlying_->list(path); }
    // Throws Error::removeRefused; the underlying destination is not called.
    void remove(const RepoPath& path) override { throw Error::removeRefused(path); }
    std::optional<std::int64_t> freeSpace() override { return underlying_->freeSpace(); }

private:
    std::shared_ptr<Destination> underlying_;
};

std::ostream& operator<<(std::ostream& stream, const ReadOnlyDestination::Error& error);

}  // namespace tandrel
