#pragma once
// A private session bus with a real, unlocked keyring for the keyring tests, in a
// scratch home folder, so the tests never touch the user's own keyring. Started on
// first use; it ends by itself when the test process exits (a session's connection
// must outlive nothing it serves).

#include <string>

namespace tandrel::testing {

struct KeyringSession {
    bool busStarted = false;
    // Why the keyring is not usable although the bus started; empty when it is.
    std::string problem;

    // The one session of this process. Points DBUS_SESSION_BUS_ADDRESS at it.
    static const KeyringSession& shared();
};

}  // namespace tandrel::testing
