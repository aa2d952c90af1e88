#pragma once
// The time by which a piece of work made of many requests (the opening of a backup)
// must be done. Each request is bounded on its own by the transport's idle limit and
// each is tried a few times; a deadline bounds them together, as a listing budget
// bounds a run of listings: once it passes, no request is tried again, and one that
// has gone quiet ends after a short idle time instead of the whole idle limit. A
// request that still moves bytes goes on, so slow but steady work is never cut.
//
// The deadline in force is the thread's own: the transport and the retry policy read
// it where they run, and WithinDeadline sets it around every call made through it, on
// whichever thread makes the call.

#include "storage/ForwardingDestination.hpp"
#include "storage/StorageServiceFailure.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace tandrel {

struct WorkDeadline {
    using Clock = std::chrono::steady_clock;

    Clock::time_point at;
    // How long a request may go without a byte once the deadline has passed.
    std::chrono::milliseconds idleAfter{std::chrono::seconds(5)};

    bool passed(Clock::time_point now = Clock::now()) const { return now >= at; }

    // The deadline in force on this thread, if any.
    static std::optional<WorkDeadline> current() noexcept;

    // Until it ends, a deadline is in force on this thread, unless an earlier one is.
    class Scope;

private:
    static std::optional<WorkDeadline>& inForce() noexcept;
};

inline std::optional<WorkDeadline>& WorkDeadline::inForce() noexcept {
    thread_local std::optional<WorkDeadline> deadline;
    return deadline;
}

inline std::optional<WorkDeadline> WorkDeadline::current() noexcept {
    return inForce();
}

class WorkDeadline::Scope {
public:
    explicit Scope(const std::optional<WorkDeadline>& deadline) : previous_(inForce()) {
        if (deadline && (!previous_ || deadline->at < previous_->at)) inForce() = deadline;
    }
    ~Scope() { inForce() = previous_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    std::optional<WorkDeadline> previous_;
};

// Work that ran out of time because the storage stopped answering: it may well go
// through a little later. Its text is a reason in words, for a sentence to hold.
class WorkOutOfTime : public StorageServiceFailure {
public:
    explicit WorkOutOfTime(std::string reason) : reason_(std::move(reason)) {}
    Trouble trouble() const noexcept override { return Trouble::passing; }
    const char* what() const noexcept override { return reason_.c_str(); }

private:
    std::string reason_;
};

// A destination whose every call runs under one deadline, on any thread.
class WithinDeadline final : public ForwardingDestination {
public:
    WithinDeadline(std::shared_ptr<Destination> underlying, WorkDeadline deadline)
        : ForwardingDestination(std::move(underlying)), deadline_(deadline) {}

    const WorkDeadline& deadline() const { return deadline_; }

    bool exists(const RepoPath& path) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->exists(path);
    }
    std::optional<std::int64_t> size(const RepoPath& of) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->size(of);
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        WorkDeadline::Scope scope(deadline_);
        underlying()->readInto(path, range, into);
    }
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->readAtMost(path, most);
    }
    std::vector<RepoPath> list(const RepoPath& path) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->list(path);
    }
    std::vector<ListedFile> listSized(const RepoPath& path) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->listSized(path);
    }
    std::vector<RepoPath> listWithin(const RepoPath& path, ListingBudget& budget) override {
        WorkDeadline::Scope scope(deadline_);
        return underlying()->listWithin(path, budget);
    }

private:
    WorkDeadline deadline_;
};

}  // namespace tandrel
