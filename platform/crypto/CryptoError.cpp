/*
 * Turns the kind carried by an error into a fixed sentence for what().
 */
#include "platform/crypto/CryptoError.hpp"

namespace tandrel {

const char* CryptoError::what() const noexcept {
    switch (kind) {
        case Kind::authenticationFailure:
            return "The data could not be authenticated: it was changed, or the key is not the "
                   "right one.";
        case Kind::invalidParameter:
            return "A key or value of the wrong size was given to a cryptographic operation.";
        case Kind::libraryFailure:
            return "The cryptographic library failed to carry out an operation.";
    }
    // Reached only if kind holds a value outside the enumerators; without a default case,
    // compilers can warn when a new one is not handled above.
    return "A cryptographic operation failed.";
}

}  // namespace tandrel
