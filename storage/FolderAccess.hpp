#pragma once
// Permission to reach a folder again in a later run. A bookmark records what
// identifies the folder (its path, device, inode and volume UUID), so that a folder
// renamed in place is found under its new name, one replaced by another of the same
// name reads as stale, and one that went away can no longer be used. Linux runs outside any
// sandbox, so holding access starts nothing there; the seam stays so that the pairing of start and
// stop holds wherever it does.

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

// Where access to a folder is started and stopped.
class FolderGrants {
public:
    virtual ~FolderGrants() = default;
    // Whether access was started and must be stopped.
    virtual bool startAccessing(const std::string& path) = 0;
    virtual void stopAccessing(const std::string& path) = 0;

    // This system's: no sandbox, so nothing is ever started.
    static FolderGrants& system();
};

namespace FolderAccess {

// Carries the system's description of what failed; no sentence of its own.
class Error : public std::exception {
public:
    enum class Kind { couldNotRemember, noLongerAllowed };

    static Error couldNotRemember(std::string description) {
        return Error(Kind::couldNotRemember, std::move(description));
    }
    static Error noLongerAllowed(std::string description) {
        return Error(Kind::noLongerAllowed, std::move(description));
    }

    Kind kind() const { return kind_; }
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const Error& a, const Error& b) {
        return a.kind_ == b.kind_ && a.description_ == b.description_;
    }

private:
    Error(Kind kind, std::string description) : kind_(kind), description_(std::move(description)) {}
    Kind kind_;
    std::string description_;
};

struct Resolved {
    std::string url;
    // The folder at the recorded path is not the one recorded: make the bookmark again.
    bool isStale = false;
};

// A bookmark of the folder (or file) at the path; throws couldNotRemember.
std::vector<std::uint8_t> remember(std::string_view folder);
// Where the bookmark leads: the recorded folder at its path or, given another name in
// the same parent folder, under that name (stale then); throws noLongerAllowed when
// it is found nowhere. Starts no access.
Resolved resolve(std::span<const std::uint8_t> bookmark);

}  // namespace FolderAccess

// Holds access to one folder for as long as it lives. Each object stops exactly the
// access it started.
class ScopedFolder {
public:
    // Resolves the bookmark and starts access; throws FolderAccess::Error
    // (noLongerAllowed), holding nothing. `grants` must outlive the object.
    explicit ScopedFolder(std::span<const std::uint8_t> bookmark,
                          FolderGrants& grants = FolderGrants::system());
    // A folder the process can already use; holds nothing to release.
    explicit ScopedFolder(std::string openFolder);
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder&) = delete;
    ScopedFolder& operator=(const ScopedFolder&) = delete;

    const std::string& url() const { return url_; }
    bool isStale() const { return isStale_; }
    bool needsRelease() const { return needsRelease_; }

private:
    std::string url_;
    bool isStale_ = false;
    bool needsRelease_ = false;
    FolderGrants* grants_ = nullptr;
};

}  // namespace tandrel
