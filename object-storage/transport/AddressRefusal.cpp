/*
 * Words the refusal of an address or login, and refuses addresses that are not https unless they
 * are on a loopback host. The sentence is made once, in the constructor, so what() only hands out
 * a pointer to text the exception owns. requireSecure parses nothing: its caller states whether
 * the address is https or loopback, and the address itself serves only as the subject of the
 * message.
 */
#include "object-storage/transport/AddressRefusal.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

std::string sentenceFor(AddressRefusal::Kind kind, const std::string& subject) {
    switch (kind) {
        case AddressRefusal::Kind::notSecure:
            return localized(
                "%@ is not an https address. Keys and passwords are only sent over https.",
                {subject});
        case AddressRefusal::Kind::notAnAddress:
            return localized("%@ is not a web address.", {subject});
        case AddressRefusal::Kind::invalidBucketName:
            return localized(
                "\"%@\" is not a bucket name. Bucket names have 3 to 63 lower-case letters, "
                "digits, dots and hyphens, and begin and end with a letter or digit.",
                {subject});
        case AddressRefusal::Kind::userInformation:
            return localized(
                "%@ has a user name or password written into it. Enter them in their own fields "
                "instead.",
                {subject});
        case AddressRefusal::Kind::lineBreakInUserName:
            return localized("A user name cannot contain a line break.");
    }
    // Reached only by a value outside the enumeration, as each kind returns above. A new kind
    // needs its own case, or its sentence is empty.
    return {};
}

}  // namespace

// The sentence is built from subject_, as the parameter has been moved from by then. This relies
// on the class declaring subject_ before sentence_.
AddressRefusal::AddressRefusal(Kind kind, std::string subject)
    : kind_(kind), subject_(std::move(subject)), sentence_(sentenceFor(kind_, subject_)) {}

void AddressRefusal::requireSecure(const std::string& address, bool isHTTPS, bool isLoopback) {
    if (!isHTTPS && !isLoopback) throw AddressRefusal(Kind::notSecure, address);
}

}  // namespace tandrel
