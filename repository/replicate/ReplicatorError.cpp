#include "repository/replicate/Replicator.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

Replicator::Error::Error(Kind kind, const RepositoryID& expected, const RepositoryID& found)
    : kind_(kind),
      expected_(expected),
      found_(found),
      sentence_(localized("That location already holds a DIFFERENT Tandrel backup. Copying into it "
                          "would mix two backups "
                          "together, so nothing was written. Choose an empty folder, or a location "
                          "that already holds this "
                          "same backup.")) {}

Replicator::Error Replicator::Error::foreignRepository(const RepositoryID& expected,
                                                       const RepositoryID& found) {
    return Error(Kind::foreignRepository, expected, found);
}

const char* Replicator::Error::what() const noexcept {
    return sentence_.c_str();
}

std::ostream& operator<<(std::ostream& stream, const Replicator::Error& error) {
    return stream << "foreignRepository(expected: " << error.expected().hex()
                  << ", found: " << error.found().hex() << ")";
}

}  // namespace tandrel
