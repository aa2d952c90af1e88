/*
 * Builds the message for a refused write or removal once, in the constructor, so that what() can
 * return a pointer into a string the error itself owns.
 */
#include "storage/ReadOnlyDestination.hpp"

namespace tandrel {

ReadOnlyDestination::Error::Error(Kind kind, RepoPath path) : kind_(kind), path_(std::move(path)) {
    description_ =
        kind_ == Kind::writeRefused
            ? "this backup was opened read only, so nothing can be written to " +
                  path_.description()
            : "this backup was opened read only, so " + path_.description() + " cannot be removed";
}

std::ostream& operator<<(std::ostream& stream, const ReadOnlyDestination::Error& error) {
    return stream << error.description();
}

}  // namespace tandrel
