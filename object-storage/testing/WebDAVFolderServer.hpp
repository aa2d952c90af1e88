#pragma once
// What every real WebDAV server of the tests shares: a scratch folder whose "root/dav"
// the server offers at "/dav/" on 127.0.0.1 with Basic authentication for one user,
// places (collections) made and removed on disk, and destinations into them. As root,
// the server runs as www-data, which then owns what it serves.
//
// Each server (Apache, lighttpd, nginx, rclone) derives, writes its own private
// configuration and starts itself; `problem()` says why it is not there.

#include "object-storage/webdav/WebDAVDestination.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tandrel::testing {

class WebDAVFolderServer {
public:
    static inline const std::string username = "backup user";
    static inline const std::string password = "pass:w\u00f6rd/+=";

    virtual ~WebDAVFolderServer() = default;
    WebDAVFolderServer(const WebDAVFolderServer&) = delete;
    WebDAVFolderServer& operator=(const WebDAVFolderServer&) = delete;

    // Why the server is not there; empty when it runs.
    const std::string& problem() const { return problem_; }
    // The URL of the shared collection ("/dav/"), and of a folder below it (`below` as
    // it stands in a URL, percent-encoded).
    std::string root(const std::string& below = "") const;
    // The served folder on disk.
    std::string folder() const { return scratch_ / "root"; }
    // Makes the collection `name` (and missing ones above it) below "/dav/" on disk,
    // owned by the server's user: the destinations never create their root, so no
    // request is sent, and the transport is not needed.
    void makePlace(const std::string& name,
                   const std::shared_ptr<S3Transport>& transport = nullptr) const;
    // Removes a collection below "/dav/" and everything in it, whether or not it was made.
    void removePlace(const std::string& name) const;

    // Gives the user `newPassword` in place of the one it had, as a server's owner does;
    // false when the password file could not be written.
    bool changePassword(const std::string& newPassword) const;

    std::shared_ptr<WebDAVDestination> destination(
        const std::string& below, std::shared_ptr<S3Transport> transport,
        const std::string& withPassword = password) const;
    // A destination whose root is the collection `name`.
    std::shared_ptr<WebDAVDestination> destinationIn(const std::string& name,
                                                     std::shared_ptr<S3Transport> transport) const {
        return destination(name + "/", std::move(transport));
    }

protected:
    explicit WebDAVFolderServer(bool https = false) : https_(https) {}

    // Makes the served folders and a bcrypt password file for the user; false, with
    // the problem said, when that fails.
    bool prepare();
    std::string passwordFile() const { return scratch_ / "passwords"; }
    // The command, run as www-data when the tests run as root.
    static std::vector<std::string> asServerUser(std::vector<std::string> command);
    // Hands a file or folder to the server's user when the tests run as root.
    static bool giveToServer(const std::string& path);

    TemporaryFolder scratch_;
    bool https_ = false;
    int port_ = 0;
    std::string problem_;
};

}  // namespace tandrel::testing
