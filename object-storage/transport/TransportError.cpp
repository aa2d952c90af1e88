/*
 * Turns the kind of a failed request into one localized sentence while the error is being built,
 * and keeps the technical text apart from it. Because the sentence is stored, what() can hand out
 * a pointer without allocating; the pointer is good only as long as the error object lives.
 */
#include "object-storage/transport/TransportError.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

std::string lead(TransportError::Kind kind) {
    switch (kind) {
        case TransportError::Kind::cannotFindHost:
            return localized("A server with the specified hostname could not be found.");
        case TransportError::Kind::cannotConnect:
            return localized("Could not connect to the server.");
        case TransportError::Kind::timedOut:
            return localized("The request timed out.");
        case TransportError::Kind::secureConnection:
            return localized("A secure connection to the server could not be made.");
        case TransportError::Kind::plainHTTP:
            return localized(
                "The server answered in plain HTTP, without encryption, so no secure connection "
                "could be made.");
        case TransportError::Kind::connectionLost:
            return localized("The network connection was lost.");
        case TransportError::Kind::other:
            // Leaves the switch for the general sentence below. With no default label, a compiler
            // can warn when a new kind has no case here.
            break;
    }
    return localized("The request could not be completed.");
}

}  // namespace

TransportError::TransportError(Kind kind, std::string detail)
    : kind_(kind), detail_(std::move(detail)) {
    // The HTTP client's own words ("Callback aborted", "Recv failure: ...") mean nothing
    // to a person; they stay in detail() for a diagnosis.
    sentence_ = lead(kind_);
}

}  // namespace tandrel
