#pragma once
// nginx with its dav module and the dav-ext module (PROPFIND) for the tests, one
// process in the foreground from a private configuration, serving "/dav/" on 127.0.0.1
// with Basic authentication.

#include "object-storage/testing/ServerProcess.hpp"
#include "object-storage/testing/WebDAVFolderServer.hpp"

#include <memory>

namespace tandrel::testing {

class NginxTestServer final : public WebDAVFolderServer {
public:
    NginxTestServer();

private:
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tandrel::testing
