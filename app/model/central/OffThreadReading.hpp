#pragma once
// A reading of the machine that may block (a bus whose service hangs, a slow device),
// taken on a worker so that the window's thread never waits on it. The answer comes
// back on the thread that asked, through a gate; a reading still in flight is not
// started again, and whoever asks meanwhile gets the same answer. Going away drops
// the answers not yet handed over and waits for the reading in flight.

#include "app/model/central/Errands.hpp"
#include "app/model/central/GuiGate.hpp"

#include <functional>
#include <utility>
#include <vector>

namespace tandrel::model {

template <class Answer>
class OffThreadReading {
public:
    using Read = std::function<Answer()>;
    using Answered = std::function<void(const Answer&)>;

    // `read` runs on a worker; a reading that throws answers `unreadable`.
    OffThreadReading(Read read, Answer unreadable)
        : read_(std::move(read)), unreadable_(std::move(unreadable)) {}
    ~OffThreadReading() { gate_.close(); }
    OffThreadReading(const OffThreadReading&) = delete;
    OffThreadReading& operator=(const OffThreadReading&) = delete;

    // On the owner's thread: starts a reading unless one is in flight, and calls
    // `answered` there with its answer. Returns at once.
    void ask(Answered answered) {
        waiting_.push_back(std::move(answered));
        if (waiting_.size() > 1) return;
        errands_.run([this] {
            Answer answer = unreadable_;
            try {
                answer = read_();
            } catch (...) {
                // Nothing read is what the owner makes of an unreadable machine.
            }
            gate_.call([&] { handOver(answer); });
        });
    }

    bool isReading() const { return !waiting_.empty(); }

private:
    void handOver(const Answer& answer) {
        // Taken first: an answered call may ask again, for a reading of its own.
        std::vector<Answered> waiting = std::exchange(waiting_, {});
        for (const Answered& answered : waiting)
            answered(answer);
    }

    Read read_;
    const Answer unreadable_;
    std::vector<Answered> waiting_;
    // Closed first, then the reading in flight is joined while the gate still stands:
    // a reading that ends meanwhile finds it closed and hands over nothing.
    GuiGate gate_;
    Errands errands_;
};

}  // namespace tandrel::model
