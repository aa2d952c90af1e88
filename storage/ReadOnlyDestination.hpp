#pragma once
// A destination that reads through to another and refuses every write and removal
// before it reaches the storage: a repository opened for reading cannot change it.

#include "storage/ForwardingDestination.hpp"

#include <exception>
#include <memory>
#include <ostream>
#include <string>

namespace tandrel {

class ReadOnlyDestination final : public ForwardingDestination {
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
        : ForwardingDestination(std::move(wrapping)) {}

    // Lists as the destination it wraps, page by page, and with the sizes it states.
    std::vector<RepoPath> listWithin(const RepoPath& path, ListingBudget& budget) override {
        return underlying()->listWithin(path, budget);
    }
    std::vector<ListedFile> listSized(const RepoPath& path) override {
        return underlying()->listSized(path);
    }
    // Throws Error::writeRefused; the underlying destination is not called.
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        throw Error::writeRefused(path);
    }
    // Throws Error::removeRefused; the underlying destination is not called.
    void remove(const RepoPath& path) override { throw Error::removeRefused(path); }
    void setAside(const RepoPath& from, const RepoPath&) override {
        throw Error::removeRefused(from);
    }
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath&,
                                      const EntryLook&) override {
        throw Error::removeRefused(from);
    }
};

std::ostream& operator<<(std::ostream& stream, const ReadOnlyDestination::Error& error);

}  // namespace tandrel
