#pragma once
// The failures of the cryptographic primitives.

#include <exception>

namespace tandrel {

class CryptoError : public std::exception {
public:
    enum class Kind {
        // A tag or signature did not verify: the data or the key is not the right one.
        authenticationFailure,
        // A key, nonce or length the algorithm cannot take.
        invalidParameter,
        // The cryptographic library itself failed.
        libraryFailure,
    };

    explicit CryptoError(Kind kind) : kind(kind) {}

    Kind kind;
    const char* what() const noexcept override;
};

}  // namespace tandrel
