/*
 * Prints a closed range as its bounds around three dots: 1...2.
 */
#include "repository/format/RepositoryFormat.hpp"

namespace tandrel {

std::ostream& operator<<(std::ostream& stream, const ClosedRange& range) {
    return stream << range.lowerBound << "..." << range.upperBound;
}

}  // namespace tandrel
