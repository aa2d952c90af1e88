#pragma once
// A real WebDAV server for the tests: Apache with mod_dav and mod_dav_fs, started from
// a private configuration in a scratch folder (`apache2 -f <file> -k start`, then
// `-k stop`), listening on 127.0.0.1 with Basic authentication. Run as www-data when
// the tests run as root, else as the test's own user; the package's own service is
// never touched.

#include "object-storage/webdav/WebDAVDestination.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tandrel::testing {

class WebDAVTestServer {
public:
    static inline const std::string username = "backup user";
    static inline const std::string password = "pass:w\u00f6rd/+=";

    // `tls`: serve https with the given key and certificate files.
    explicit WebDAVTestServer(
        std::optional<std::pair<std::string, std::string>> tls = std::nullopt);
    ~WebDAVTestServer();
    WebDAVTestServer(const WebDAVTestServer&) = delete;
    WebDAVTestServer& operator=(const WebDAVTestServer&) = delete;

    // Why the server is not there; empty when it runs.
    const std::string& problem() const { return problem_; }
    // The URL of the shared collection ("/dav/"), and of a folder below it.
    std::string root(const std::string& below = "") const;
    // The served folder on disk.
    std::string folder() const { return scratch_ / "root"; }
    // Makes the collection `name` (and missing ones above it) below "/dav/" on disk, the
    // last owned by the server's user: the destinations never create their root, so no
    // request is sent, and the transport is not needed.
    void makePlace(const std::string& name,
                   const std::shared_ptr<S3Transport>& transport = nullptr) const;
    // Removes a collection below "/dav/" and everything in it, whether or not it was made.
    void removePlace(const std::string& name) const;

    std::shared_ptr<WebDAVDestination> destination(
        const std::string& below, std::shared_ptr<S3Transport> transport,
        const std::string& withPassword = password) const;
    // A destination whose root is the collection `name`.
    std::shared_ptr<WebDAVDestination> destinationIn(const std::string& name,
                                                     std::shared_ptr<S3Transport> transport) const {
        return destination(name + "/", std::move(transport));
    }

private:
    bool control(const std::string& action);
    // Hands a file or folder to the server's user when the tests run as root.
    bool giveToServer(const std::string& path) const;

    TemporaryFolder scratch_;
    bool https_ = false;
    int port_ = 0;
    bool started_ = false;
    std::string problem_;
};

}  // namespace tandrel::testing
