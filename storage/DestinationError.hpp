#pragma once
// The one error of every destination. It carries no sentence of its own: what the
// user reads is made from its case and payload by the repository's presentation.

#include "core/model/Identifiers.hpp"
#include "storage/Availability.hpp"
#include "storage/RepoPath.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <ostream>
#include <string>

namespace tandrel {

class DestinationError : public std::exception {
public:
    enum class Kind {
        notFound,          // path
        unavailable,       // destinationID, availability
        permissionDenied,  // path
        outOfSpace,        // needed, available
        shortRead,         // path, expected, got
        ioFailed,          // path, underlying
        writeFailed,       // path, underlying
        renameFailed,      // path, underlying
        pathTooLong,       // path, limit
        interrupted,
        // This computer would give no more open files or memory: no sign of the drive.
        // Where it was this account's open-files limit that was met, its number.
        outOfResources,  // path, underlying, limit (0: not the open-files limit)
    };

    // Where a short read found the file's end: in a file system (a disk, or a folder a
    // sync service keeps, which may not have fetched all of it yet); on a server, whose
    // own account of the file (its listing, or its refusal of a range past the end)
    // says it holds less than was stored there; or only in an answer, which came back
    // shorter than asked while nothing the server itself states shows the file shorter:
    // the server, or something on the way (a proxy, the network), cut that answer.
    enum class Holder { fileSystem, server, answer };

    static DestinationError notFound(RepoPath path);
    static DestinationError unavailable(DestinationID id, Availability availability);
    static DestinationError permissionDenied(RepoPath path);
    static DestinationError outOfSpace(std::int64_t needed, std::optional<std::int64_t> available);
    static DestinationError shortRead(RepoPath path, std::int64_t expected, std::int64_t got,
                                      Holder holder = Holder::fileSystem);
    static DestinationError ioFailed(RepoPath path, std::string underlying);
    static DestinationError writeFailed(RepoPath path, std::string underlying);
    static DestinationError renameFailed(RepoPath path, std::string underlying);
    static DestinationError pathTooLong(RepoPath path, std::int64_t limit);
    static DestinationError interrupted();
    static DestinationError outOfResources(RepoPath path, std::string underlying,
                                           std::int64_t openFilesLimit = 0);

    Kind kind() const { return kind_; }
    // Payloads; each is meaningful only for the cases noted above.
    const std::optional<RepoPath>& path() const { return path_; }
    const std::optional<DestinationID>& destinationID() const { return destinationID_; }
    const std::optional<Availability>& availability() const { return availability_; }
    std::int64_t needed() const { return needed_; }
    const std::optional<std::int64_t>& available() const { return available_; }
    std::int64_t expected() const { return expected_; }
    std::int64_t got() const { return got_; }
    Holder holder() const { return holder_; }
    const std::string& underlying() const { return underlying_; }
    std::int64_t limit() const { return limit_; }

    // The case and its payload, for logs and technical detail; never the user's sentence.
    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const DestinationError& left, const DestinationError& right) {
        return left.kind_ == right.kind_ && left.path_ == right.path_ &&
               left.destinationID_ == right.destinationID_ &&
               left.availability_ == right.availability_ && left.needed_ == right.needed_ &&
               left.available_ == right.available_ && left.expected_ == right.expected_ &&
               left.got_ == right.got_ && left.holder_ == right.holder_ &&
               left.underlying_ == right.underlying_ && left.limit_ == right.limit_;
    }

private:
    explicit DestinationError(Kind kind) : kind_(kind) {}
    DestinationError finished();

    Kind kind_;
    std::optional<RepoPath> path_;
    std::optional<DestinationID> destinationID_;
    std::optional<Availability> availability_;
    std::int64_t needed_ = 0;
    std::optional<std::int64_t> available_;
    std::int64_t expected_ = 0;
    std::int64_t got_ = 0;
    Holder holder_ = Holder::fileSystem;
    std::string underlying_;
    std::int64_t limit_ = 0;
    std::string description_;
};

std::ostream& operator<<(std::ostream& stream, const DestinationError& error);

}  // namespace tandrel
