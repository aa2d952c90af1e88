/*
 * Turns an Availability into text by switching on its kind; the stream operator delegates to
 * description(), so both give identical wording.
 */
#include "storage/Availability.hpp"

namespace tandrel {

std::string Availability::description() const {
    switch (kind_) {
        case Kind::available:
            return "available";
        case Kind::notMounted:
            // A missing name prints as bare nil, while a volume called nil prints in quotes.
            return volumeName_ ? "notMounted(volumeName: \"" + *volumeName_ + "\")"
                               : "notMounted(volumeName: nil)";
        case Kind::unreachable:
            return "unreachable(reason: \"" + reason_ + "\")";
        case Kind::permissionRequired:
            return "permissionRequired";
    }
    // Reached only if kind_ holds no named enumerator, since each case returns.
    return "available";
}

std::ostream& operator<<(std::ostream& stream, const Availability& availability) {
    return stream << availability.description();
}

}  // namespace tandrel
