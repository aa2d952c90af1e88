#pragma once
// A real WebDAV server for the tests: Apache with mod_dav and mod_dav_fs, started from
// a private configuration in a scratch folder (`apache2 -f <file> -k start`, then
// `-k stop`), listening on 127.0.0.1 with Basic authentication. Run as www-data when
// the tests run as root, else as the test's own user; the package's own service is
// never touched.

#include "object-storage/testing/WebDAVFolderServer.hpp"

#include <optional>
#include <string>
#include <utility>

namespace tandrel::testing {

class WebDAVTestServer final : public WebDAVFolderServer {
public:
    // `tls`: serve https with the given key and certificate files.
    explicit WebDAVTestServer(
        std::optional<std::pair<std::string, std::string>> tls = std::nullopt);
    ~WebDAVTestServer() override;

private:
    bool control(const std::string& action);

    bool started_ = false;
};

}  // namespace tandrel::testing
