#pragma once
// The keyring's writes the model asks for (keeping a key or a login once a backup
// opened, removing them when a backup is forgotten), done one after another on a
// thread of their own, in the order asked: a keyring that is locked or does not answer
// never holds the window. The holder waits a little for writes still queued when it
// goes, then gives up on them, so that leaving never waits on a keyring that hangs.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tandrel::model {

class KeyringWrites {
public:
    // A write: it gives up once its token is asked to stop.
    using Write = std::function<void(std::stop_token)>;

    // How long writes still queued are waited for when the holder goes.
    static constexpr std::chrono::milliseconds lastWait{2'000};

    KeyringWrites() = default;
    ~KeyringWrites();
    KeyringWrites(const KeyringWrites&) = delete;
    KeyringWrites& operator=(const KeyringWrites&) = delete;

    // Queues `write` after every write queued before it, and returns at once.
    void run(Write write);
    // How many writes have not ended yet.
    std::size_t pending() const;

private:
    void work(const std::stop_token& stop);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Write> queued_;
    bool writing_ = false;
    std::stop_source giveUp_;
    std::jthread worker_;  // started with the first write
};

}  // namespace tandrel::model
