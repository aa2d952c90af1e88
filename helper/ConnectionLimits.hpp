#pragma once
// The connections the helper serves, counted in all and by user against their limits.
// A connection counts while its caller can still use it: from its admission until its
// reply is sent, or until the caller has closed its end. Work started for a request
// counts until it ends, even once its caller has gone, and a request whose caller has
// gone is not started: leaving early never lets a user start more work than the limit.
// So one user's requests made one after another are never refused for connections
// that user already closed, while connections held open at once still are.

#include <sys/types.h>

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

        // Marks the request's work as begun; false, and nothing marked, when the
        // caller has closed its end already and nobody would hear the answer.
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

    ConnectionLimits(std::size_t most, std::size_t mostPerUser);

    // Counts in the connection of `user` on the open descriptor `fd`; nothing, with
    // `why` said in words that end a log line, when that user or the helper is at its
    // limit. `fd` must stay open until the admission is released.
    std::optional<Admission> admit(uid_t user, int fd, std::string& why);

    // Whether any admitted connection is not released yet.
    bool serving() const;
    // Whether the helper serves as many connections as it takes, so that the next is
    // refused whoever it is.
    bool full() const;

private:
    struct Connection {
        uid_t user;
        int fd;
        bool working = false;
    };
    struct Counts {
        std::mutex lock;
        std::size_t most;
        std::size_t mostPerUser;
        std::uint64_t lastID = 0;
        std::map<std::uint64_t, Connection> open;
    };
    // Whether `connection` still counts: its work runs, or its caller's end is open.
    static bool counts(const Connection& connection);

    std::shared_ptr<Counts> counts_;
};

}  // namespace tandrel
