#pragma once
// Runs the model's long operations (backups) one at a time, each on a worker thread
// of its own, and tells the views whether a stop has been asked for. Starting new work
// asks the old to stop and does not wait for it; stopping is cooperative, through the
// operation's stop token. The clean-up after an operation runs on the holder's thread
// and clears the task only when it is still the one that finished, so the end of
// replaced work never makes newer work look finished.

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <thread>

namespace tandrel::model {

class CancellableWork final : public QObject {
    Q_OBJECT
public:
    // Utility work runs a little below normal, background work further below.
    enum class Priority { utility, background };
    using Operation = std::function<void(std::stop_token)>;

    using QObject::QObject;
    // Asks every operation still running to stop and waits for them.
    ~CancellableWork() override;

    void start(Priority priority, Operation operation);
    // Asks the running operation, if any, to stop; returns at once.
    void cancel();
    // Asks every operation still running to stop and refuses to start any more, for a
    // program that is ending; returns at once.
    void close();

    // The running task's number (counting from 1), or 0 when nothing runs.
    std::uint64_t task() const { return current_; }
    bool hasTask() const { return current_ != 0; }
    // True from a stop request until the operation ends.
    bool isCancelling() const { return isCancelling_; }

Q_SIGNALS:
    void taskChanged();
    void isCancellingChanged();

private:
    struct Running {
        std::jthread thread;
    };
    void finished(std::uint64_t generation);
    void setCancelling(bool value);

    std::map<std::uint64_t, std::unique_ptr<Running>> running_;
    std::uint64_t current_ = 0;
    std::uint64_t lastGeneration_ = 0;
    bool isCancelling_ = false;
    bool closed_ = false;
};

}  // namespace tandrel::model
