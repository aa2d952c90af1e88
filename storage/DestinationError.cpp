/*
 * Builds each storage error through a named factory and renders it as one line of technical text.
 * A factory sets the kind, then the payload that kind needs, and calls finished() last, which
 * stores the text for what() to hand out. Since the constructor is private, description() can
 * count on the payload belonging to the kind. Equality leaves the stored text out, as it derives
 * from the other fields.
 */
#include "storage/DestinationError.hpp"

namespace tandrel {

namespace {

// Quotes inside the text are not escaped, so the result is for reading and cannot be split apart
// reliably.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

// what() may not throw and returns a bare pointer, so the text is built here, once, and kept in
// the object. The members are then moved into the returned error, which leaves the factory's local
// one used up.
DestinationError DestinationError::finished() {
    description_ = description();
    return std::move(*this);
}

DestinationError DestinationError::notFound(RepoPath path) {
    DestinationError error(Kind::notFound);
    error.path_ = std::move(path);
    return error.finished();
}

DestinationError DestinationError::unavailable(DestinationID id, Availability availability) {
    DestinationError error(Kind::unavailable);
    error.destinationID_ = id;
    error.availability_ = std::move(availability);
    return error.finished();
}

DestinationError DestinationError::permissionDenied(RepoPath path) {
    DestinationError error(Kind::permissionDenied);
    error.path_ = std::move(path);
    return error.finished();
}

DestinationError DestinationError::outOfSpace(std::int64_t needed,
                                              std::optional<std::int64_t> available) {
    DestinationError error(Kind::outOfSpace);
    error.needed_ = needed;
    error.available_ = available;
    return error.finished();
}

DestinationError DestinationError::shortRead(RepoPath path, std::int64_t expected, std::int64_t got,
                                             Holder holder) {
    DestinationError error(Kind::shortRead);
    error.path_ = std::move(path);
    error.expected_ = expected;
    error.got_ = got;
    error.holder_ = holder;
    return error.finished();
}

DestinationError DestinationError::ioFailed(RepoPath path, std::string underlying) {
    DestinationError error(Kind::ioFailed);
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error.finished();
}

DestinationError DestinationError::outOfResources(RepoPath path, std::string underlying,
                                                  std::int64_t openFilesLimit) {
    DestinationError error(Kind::outOfResources);
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    // limit_ serves two kinds: a number of open files here, a path length in pathTooLong().
    error.limit_ = openFilesLimit;
    return error.finished();
}

DestinationError DestinationError::writeFailed(RepoPath path, std::string underlying) {
    DestinationError error(Kind::writeFailed);
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error.finished();
}

DestinationError DestinationError::renameFailed(RepoPath path, std::string underlying) {
    DestinationError error(Kind::renameFailed);
    error.path_ = std::move(path);
    error.underlying_ = std::move(underlying);
    return error.finished();
}

DestinationError DestinationError::pathTooLong(RepoPath path, std::int64_t limit) {
    DestinationError error(Kind::pathTooLong);
    error.path_ = std::move(path);
    error.limit_ = limit;
    return error.finished();
}

DestinationError DestinationError::interrupted() {
    return DestinationError(Kind::interrupted).finished();
}

std::string DestinationError::description() const {
    const std::string path = path_ ? quoted(path_->description()) : std::string();
    switch (kind_) {
        case Kind::notFound:
            return "notFound(" + path + ")";
        case Kind::unavailable:
            // Both optionals are dereferenced unchecked; unavailable() fills them, and no other
            // factory makes this kind.
            return "unavailable(" + destinationID_->value().uuidString() + ", " +
                   availability_->description() + ")";
        case Kind::permissionDenied:
            return "permissionDenied(" + path + ")";
        case Kind::outOfSpace:
            // An empty value stays apart from 0: the text says nil for the first and 0 for the
            // second.
            return "outOfSpace(needed: " + std::to_string(needed_) + ", available: " +
                   (available_ ? std::to_string(*available_) : std::string("nil")) + ")";
        case Kind::shortRead:
            // The holder adds a closing remark: 40 of 100 bytes from a server ends in "expected:
            // 100, got: 40, on a server)", while a file system, the default, adds nothing.
            return "shortRead(" + path + ", expected: " + std::to_string(expected_) +
                   ", got: " + std::to_string(got_) +
                   (holder_ == Holder::server   ? ", on a server)"
                    : holder_ == Holder::answer ? ", in an answer)"
                                                : ")");
        case Kind::ioFailed:
            return "ioFailed(" + path + ", underlying: " + quoted(underlying_) + ")";
        case Kind::writeFailed:
            return "writeFailed(" + path + ", underlying: " + quoted(underlying_) + ")";
        case Kind::renameFailed:
            return "renameFailed(" + path + ", underlying: " + quoted(underlying_) + ")";
        case Kind::pathTooLong:
            return "pathTooLong(" + path + ", limit: " + std::to_string(limit_) + ")";
        case Kind::interrupted:
            return "interrupted";
        case Kind::outOfResources:
            // A limit of 0 is left out of the text; 256 adds ", open-files limit: 256".
            return "outOfResources(" + path + ", underlying: " + quoted(underlying_) +
                   (limit_ > 0 ? ", open-files limit: " + std::to_string(limit_) : "") + ")";
    }
    // The switch has no default, so a compiler can warn when a new kind lacks a case; this line
    // covers a value outside the enumeration.
    return "interrupted";
}

std::ostream& operator<<(std::ostream& stream, const DestinationError& error) {
    return stream << error.description();
}

}  // namespace tandrel
