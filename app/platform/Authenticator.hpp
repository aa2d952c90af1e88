#pragma once
// Asks the machine's owner to prove who they are: PAM in the running program, a fake
// in the tests.

#include <string>

namespace tandrel::qtplatform {

class Authenticator {
public:
    virtual ~Authenticator() = default;
    // Whether the machine can authenticate its owner at all.
    virtual bool available() = 0;
    // True only when the owner authenticated; `reason` is shown in the prompt.
    virtual bool authenticate(const std::string& reason) = 0;
    // Whether the last authenticate() ended because the owner cancelled it, rather than
    // with a password that was not accepted.
    virtual bool lastWasCancelled() const { return false; }
};

}  // namespace tandrel::qtplatform
