#pragma once
// A one-thread HTTP server on 127.0.0.1 whose every connection a test scripts: read
// the request, answer slowly, stall, or say something that is not HTTP. For faults a
// real server will not produce on demand.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tandrel::testing {

struct ReceivedRequest {
    std::string head;  // request line and headers, as sent
    std::string body;
};

class ScriptedServer {
public:
    // `connection` runs once per accepted connection, with its socket.
    using Script = std::function<void(int socket, ScriptedServer& server)>;

    // `receiveBuffer` sets the listening socket's SO_RCVBUF when not zero.
    explicit ScriptedServer(Script script, int receiveBuffer = 0);
    ~ScriptedServer();

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    int connections() const { return connections_; }
    // Set when the test is over: scripts that wait should stop waiting.
    bool stopping() const { return stopping_; }

    // Reads one request head and, when it declares a Content-Length, its body.
    static ReceivedRequest readRequest(int socket);
    // Writes everything; false when the peer went away.
    static bool writeAll(int socket, const std::string& text);
    // Waits up to `seconds` or until the server stops, in small steps.
    void pause(double seconds) const;

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace tandrel::testing
