/*
 * Builds the errors a repository reports, each with its text made up front. A static factory
 * constructs an Error of one kind, stores the identifier if that kind carries one, and passes it
 * through finished(), which derives the text from both. The identifier therefore has to be set
 * before finished() runs, and a change to it afterwards would not reach the text.
 */
#include "repository/Repository.hpp"

namespace tandrel {

// The switch has no default: a kind without a case here would keep whatever description_ held
// before, so a new kind needs its case as well as its factory.
Repository::Error Repository::Error::finished() {
    switch (kind_) {
        case Kind::blobNotFound:
            // Dereferences blob_, so this kind must come from a factory that has set it. The same
            // holds for the other cases that print an identifier.
            description_ = "blobNotFound(" + blob_->hex() + ")";
            break;
        case Kind::snapshotNotFound:
            description_ = "snapshotNotFound(" + snapshot_->value().uuidString() + ")";
            break;
        case Kind::packMissing:
            description_ = "packMissing(" + pack_->hex() + ")";
            break;
        case Kind::alreadyExists:
            description_ = "alreadyExists";
            break;
        case Kind::noPassphraseSet:
            description_ = "noPassphraseSet";
            break;
        case Kind::headMissing:
            description_ = "headMissing";
            break;
        case Kind::headChanged:
            description_ = "headChanged";
            break;
        case Kind::filesNotListed:
            description_ = "filesNotListed";
            break;
        case Kind::filesNotRecognised:
            description_ = "filesNotRecognised";
            break;
        case Kind::writtenNotListed:
            description_ = "writtenNotListed";
            break;
        case Kind::packNotKept:
            description_ = "packNotKept(" + pack_->hex() + ")";
            break;
        case Kind::configurationMismatch:
            description_ = "configurationMismatch";
            break;
        case Kind::reachesRemoved:
            description_ = "reachesRemoved(" + blob_->hex() + ")";
            break;
    }
    // Inside a member function *this is an lvalue, so without the move the error would be copied.
    // Returning by value also lets the factories call this on a temporary, which is gone once they
    // return.
    return std::move(*this);
}

Repository::Error Repository::Error::blobNotFound(const BlobID& id) {
    Error error(Kind::blobNotFound);
    // Must precede finished(), which reads blob_ for the text: an identifier whose hex is "ab12"
    // gives "blobNotFound(ab12)".
    error.blob_ = id;
    return error.finished();
}

Repository::Error Repository::Error::snapshotNotFound(const SnapshotID& id) {
    Error error(Kind::snapshotNotFound);
    error.snapshot_ = id;
    return error.finished();
}

Repository::Error Repository::Error::packMissing(const PackID& id) {
    Error error(Kind::packMissing);
    error.pack_ = id;
    return error.finished();
}

Repository::Error Repository::Error::alreadyExists() {
    return Error(Kind::alreadyExists).finished();
}

Repository::Error Repository::Error::noPassphraseSet() {
    return Error(Kind::noPassphraseSet).finished();
}

Repository::Error Repository::Error::configurationMismatch() {
    return Error(Kind::configurationMismatch).finished();
}

Repository::Error Repository::Error::headMissing() {
    return Error(Kind::headMissing).finished();
}

Repository::Error Repository::Error::headChanged() {
    return Error(Kind::headChanged).finished();
}

Repository::Error Repository::Error::filesNotListed() {
    return Error(Kind::filesNotListed).finished();
}

Repository::Error Repository::Error::filesNotRecognised() {
    return Error(Kind::filesNotRecognised).finished();
}

Repository::Error Repository::Error::packNotKept(const PackID& id) {
    Error error(Kind::packNotKept);
    // Shares pack_ with packMissing; only the kind tells the two apart.
    error.pack_ = id;
    return error.finished();
}

Repository::Error Repository::Error::reachesRemoved(const BlobID& id) {
    Error error(Kind::reachesRemoved);
    error.blob_ = id;
    return error.finished();
}

Repository::Error Repository::Error::writtenNotListed() {
    return Error(Kind::writtenNotListed).finished();
}

std::ostream& operator<<(std::ostream& stream, const Repository::Error& error) {
    return stream << error.description();
}

}  // namespace tandrel
