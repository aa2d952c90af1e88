#pragma once
// The connections the helper serves, counted in all and by user against their limits,
// and the places in which their requests are worked on. A connection counts while its
// caller can still use it: from its admission until its reply is sent, or until the
// caller has closed its end. Work started for a request counts until it ends, even once
// its caller has gone, and a request whose caller has gone is not started: leaving
// early never lets a user start more work than the limit. So one user's requests made
// one after another are never refused for connections that user already closed, while
// connections held open at once still are.
//
// A connection that has said nothing yet holds no place of work: only a request that
// has come waits for one, and the places are given out fairly, first to the user with
// the fewest requests being worked on, then in the order they came. So no member's
// silent connections, nor their many requests, keep another member's request waiting
// for more than the turn of one of theirs.

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tandrel {

class ConnectionLimits {
    struct Counts;

public:
    // One admitted connection, until it is released (at the latest when this goes).
    class Admission {
    public:
        Admission(Admission&& other) noexcept;
        Admission& operator=(Admission&&) = delete;
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        ~Admission() { release(); }

        // Waits for a place of work for the request that came, in its turn, and marks
        // its work as begun; false, and nothing marked, when the caller has closed its
        // end already (or does so while it waits) and nobody would hear the answer.
        bool startWork();
        // The work has ended; the connection counts from now on only while its
        // caller's end is open.
        void endWork();
        // The connection no longer counts. Must come before its descriptor is closed.
        void release();

    private:
        friend class ConnectionLimits;
        Admission(std::shared_ptr<Counts> counts, std::uint64_t id)
            : counts_(std::move(counts)), id_(id) {}
        std::shared_ptr<Counts> counts_;
        std::uint64_t id_;
    };

    // `working` requests are worked on at once; `mostPerUser` connections of one user
    // and `most` in all are admitted at once.
    ConnectionLimits(std::size_t working, std::size_t mostPerUser, std::size_t most);

    // Counts in the connection of `user` on the open descriptor `fd`; nothing, with
    // `why` said in words that end a log line, when that user or the helper is at its
    // limit. `fd` must stay open until the admission is released.
    std::optional<Admission> admit(uid_t user, int fd, std::string& why);

    // Whether any admitted connection is not released yet.
    bool serving() const;
    // Whether the helper holds as many connections as it takes, so that the next is
    // refused whoever it is.
    bool full() const;

private:
    struct Connection {
        uid_t user;
        int fd;
        bool working = false;
        std::optional<std::uint64_t> waiting{};  // its turn, while its request waits for a place
    };
    struct Counts {
        std::mutex lock;
        std::condition_variable placeFreed;
        std::size_t working;
        std::size_t mostPerUser;
        std::size_t most;
        std::uint64_t lastID = 0;
        std::uint64_t lastTurn = 0;
        std::map<std::uint64_t, Connection> open;
    };
    // Whether `connection` still counts: its work runs, or its caller's end is open.
    static bool counts(const Connection& connection);
    // Whether the request waiting on `id` is the next to be worked on, now that a place
    // is free.
    static bool isNext(const Counts& counts, std::uint64_t id);

    std::shared_ptr<Counts> counts_;
};

}  // namespace tandrel
