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

private:
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tandrel::testing
