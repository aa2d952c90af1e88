/*
 * Holds the disk and account side that the WebDAV test servers share. prepare() has to succeed
 * before a derived server starts, as it makes the folders and password file and picks the port
 * that root() and the destinations use. Places are plain folders below "dav", so making or
 * removing one needs no request.
 */
#include "object-storage/testing/WebDAVFolderServer.hpp"

#include "object-storage/testing/ServerProcess.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

namespace tandrel::testing {

bool WebDAVFolderServer::prepare() {
    namespace fs = std::filesystem;
    const std::string logs = scratch_ / "logs";
    for (const std::string& made : {folder() + "/dav", logs})
        fs::create_directories(made);
    std::string output;
    // "-c" creates the file anew; changePassword() leaves it out to update the one already there.
    // Cost 4 is bcrypt's lowest, which keeps the password check of each request quick.
    if (runProgram({"htpasswd", "-b", "-c", "-B", "-C", "4", passwordFile(), username, password},
                   60, &output) != 0) {
        problem_ = "htpasswd could not write the password file: " + output;
        return false;
    }
    for (const std::string& path : {folder(), folder() + "/dav", logs, passwordFile()}) {
        if (!giveToServer(path)) {
            problem_ = "could not give " + path + " to www-data";
            return false;
        }
    }
    port_ = freeLoopbackPort();
    return true;
}

bool WebDAVFolderServer::changePassword(const std::string& newPassword) const {
    std::string output;
    // Ownership is handed over only after htpasswd succeeded; either failure gives false.
    return runProgram({"htpasswd", "-b", "-B", "-C", "4", passwordFile(), username, newPassword},
                      60, &output) == 0 &&
           giveToServer(passwordFile());
}

std::vector<std::string> WebDAVFolderServer::asServerUser(std::vector<std::string> command) {
    if (::geteuid() != 0) return command;
    std::vector<std::string> wrapped = {"setpriv", "--reuid=www-data", "--regid=www-data",
                                        "--clear-groups", "--"};
    // The "--" before the command ends setpriv's own options, so those of the server are not read
    // as its.
    wrapped.insert(wrapped.end(), command.begin(), command.end());
    return wrapped;
}

bool WebDAVFolderServer::giveToServer(const std::string& path) {
    // Without root the server runs as the tests' own user, who already owns the files, so there is
    // nothing to do.
    if (::geteuid() != 0) return true;
    const passwd* account = ::getpwnam("www-data");
    return account != nullptr && ::chown(path.c_str(), account->pw_uid, account->pw_gid) == 0;
}

void WebDAVFolderServer::makePlace(const std::string& name,
                                   const std::shared_ptr<S3Transport>&) const {
    std::filesystem::path path = folder() + "/dav";
    // Going one component at a time lets every new level be handed over: "mac/backups" gives first
    // "dav/mac" and then "dav/mac/backups" to the server's user. Creating the whole path at once
    // would leave the upper levels with root.
    for (const auto& component : std::filesystem::path(name)) {
        path /= component;
        std::filesystem::create_directories(path);
        giveToServer(path);
    }
}

void WebDAVFolderServer::removePlace(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove_all(folder() + "/dav/" + name, ignored);
}

std::string WebDAVFolderServer::root(const std::string& below) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/dav/" + below;
}

std::shared_ptr<WebDAVDestination> WebDAVFolderServer::destination(
    const std::string& below, std::shared_ptr<S3Transport> transport,
    const std::string& withPassword) const {
    return std::make_shared<WebDAVDestination>(DestinationID(UUID::random()),
                                               WebDAVDestination::Configuration{root(below)},
                                               username, withPassword, std::move(transport));
}

}  // namespace tandrel::testing
