#pragma once
// A test server in a child process: started with its own environment, ready once it
// prints "listening <port>", and stopped (its input closed, then SIGTERM, then
// SIGKILL) when the object goes; or a server that listens on a port its own
// configuration names, ready once that port accepts, and stopped with SIGTERM. Every
// wait is bounded.

#include <sys/types.h>
#include <string>
#include <vector>

namespace tandrel::testing {

class ServerProcess {
public:
    // Starts `arguments` (the program first, found on PATH) with `environment` added to
    // this process's; waits up to `startLimitSeconds` for the ready line. `problem()`
    // says why when it did not come.
    ServerProcess(const std::vector<std::string>& arguments,
                  const std::vector<std::string>& environment, double startLimitSeconds = 120);
    // Starts `arguments` with its output and errors appended to `logFile`, and waits up
    // to `startLimitSeconds` until 127.0.0.1:`port` accepts a connection.
    ServerProcess(const std::vector<std::string>& arguments, int port, const std::string& logFile,
                  double startLimitSeconds = 120);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& problem() const { return problem_; }

    // For a server that reads orders on its input: writes `line` and waits up to
    // `limitSeconds` for the line `answer`; false when it did not come.
    bool ask(const std::string& line, const std::string& answer, double limitSeconds = 10);

private:
    void stop();

    pid_t child_ = -1;
    int input_ = -1;
    int output_ = -1;
    int port_ = 0;
    bool stopsOnClosedInput_ = true;
    std::string problem_;
};

// A port on 127.0.0.1 that nothing listens on just now.
int freeLoopbackPort();
// Whether something accepts connections on 127.0.0.1:`port`.
bool acceptsOnLoopback(int port);

// Runs a program to its end within `limitSeconds`; its exit status, or -1.
int runProgram(const std::vector<std::string>& arguments, double limitSeconds = 60,
               std::string* output = nullptr);

}  // namespace tandrel::testing
