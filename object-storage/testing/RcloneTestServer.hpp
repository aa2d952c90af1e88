#pragma once
// rclone's WebDAV server for the tests (`rclone serve webdav` over a local folder), with
// a private configuration and cache, serving "/dav/" on 127.0.0.1 with Basic
// authentication and no folder cache, so folders made on disk show at once.

#include "object-storage/testing/ServerProcess.hpp"
#include "object-storage/testing/WebDAVFolderServer.hpp"

#include <memory>

namespace tandrel::testing {

class RcloneTestServer final : public WebDAVFolderServer {
public:
    RcloneTestServer();

private:
    std::unique_ptr<ServerProcess> process_;
};

}  // namespace tandrel::testing
