#pragma once
// lighttpd with mod_webdav for the tests, in the foreground from a private
// configuration, serving "/dav/" on 127.0.0.1 with Basic authentication.

#include "object-storage/testing/ServerProcess.hpp"
#include "object-storage/testing/WebDAVFolderServer.hpp"

#include <memory>

namespace tandrel::testing {

class LighttpdTestServer final : public WebDAVFolderServer {
public:
    LighttpdTestServer();

    // Stops the server, keeping what it serves: its address then answers nothing.
    void stop();
    // Runs it again on the same address; false, with the problem said, when it did not
    // start.
    bool start();

private:
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tandrel::testing
