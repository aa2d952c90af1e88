#pragma once
// A private session bus with a real, unlocked keyring for the keyring tests, in a
// scratch home folder, so the tests never touch the user's own keyring. Started on
// first use; it ends by itself when the test process exits (a session's connection
// must outlive nothing it serves). The keyring library keeps the first session bus it
// reaches for the life of the process, so every test of one process shares it.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace tandrel::testing {

struct KeyringSession {
    bool busStarted = false;
    // Why the keyring is not usable although the bus started; empty when it is.
    std::string problem;

    std::string address;   // the bus's address; empty when it did not start
    std::string password;  // the keyring's, which unlocks it again

    // Locks the keyring's default collection, as a session does after a while, or
    // unlocks it again with its password, as at a login; false when the keyring refused.
    bool setLocked(bool locked) const;
    // One attempt at setLocked.
    bool trySetLocked(bool locked) const;
    // Stops the keyring's process, so that it hears every call and answers none, as a
    // keyring that hangs does, or lets it go on; false when it could not be found.
    bool setSilent(bool silent) const;

    // Takes the place of the keyring's unlock window on the session's bus and answers
    // nothing while it lives, as a person who leaves that window up does; once it goes,
    // a prompt still waiting fails, as one does without a screen.
    class UnansweredPrompts {
    public:
        explicit UnansweredPrompts(const KeyringSession& session);
        ~UnansweredPrompts();
        UnansweredPrompts(const UnansweredPrompts&) = delete;
        UnansweredPrompts& operator=(const UnansweredPrompts&) = delete;
        // Whether it holds the window's place on the bus.
        bool holding() const { return holding_; }

    private:
        void* bus_ = nullptr;  // its own connection to the session's bus
        bool holding_ = false;
    };

    // Takes the place of the keyring's unlock window on the session's bus and, as a
    // person who cancels it at once, fails every prompt it is asked to show, counting
    // them: how often the keyring brought up its unlock window.
    class CountedPrompts {
    public:
        explicit CountedPrompts(const KeyringSession& session);
        ~CountedPrompts();
        CountedPrompts(const CountedPrompts&) = delete;
        CountedPrompts& operator=(const CountedPrompts&) = delete;
        bool holding() const { return holding_; }
        int shown() const;

    private:
        void* bus_ = nullptr;
        bool holding_ = false;
        std::unique_ptr<std::atomic<int>> shown_ = std::make_unique<std::atomic<int>>(0);
    };

    // The one session of this process.
    static const KeyringSession& shared();

    // Points DBUS_SESSION_BUS_ADDRESS at the session for as long as it lives, then puts
    // back what was there, so a test leaves the environment as it found it.
    class InUse {
    public:
        explicit InUse(const KeyringSession& session);
        ~InUse();
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        std::optional<std::string> before_;
    };
};

}  // namespace tandrel::testing
