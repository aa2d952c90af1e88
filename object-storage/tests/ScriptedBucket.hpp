#pragma once
// A bucket of S3 kept in memory behind a scripted loopback server, for whole backups
// against a server that fails on cue: each request may be served, answered with a
// status and headers of the script's choosing, cut off with a reset before any
// answer, or acknowledged with the right tag and not kept. Signatures are not checked;
// one request is served at a time, each on a connection of its own.

#include "object-storage/tests/ScriptedServer.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::testing {

class ScriptedBucket {
public:
    struct Request {
        std::string method;
        std::string key;  // decoded, without the bucket; empty for a bucket request
        int attempt;      // 1 for the first request of this method and key
    };
    struct Fault {
        enum class Kind { serve, answer, reset, lose } kind = Kind::serve;
        int status = 0;
        std::string headers;  // whole header lines, each ending in "\r\n"
        std::string body;
    };
    using Script = std::function<Fault(const Request&)>;

    explicit ScriptedBucket(Script script);

    // The endpoint to give an S3 destination; the bucket is named "bucket".
    std::string endpoint() const { return server_.url(""); }
    // The request lines ("PUT key") that met a fault other than serve.
    std::vector<std::string> faulted() const;

private:
    void serve(int socket);

    Script script_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> objects_;
    std::map<std::string, int> attempts_;
    std::vector<std::string> faulted_;
    ScriptedServer server_;
};

}  // namespace tandrel::testing
