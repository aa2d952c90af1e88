/*
 * Sets up a private rclone WebDAV server in one constructor, where each step needs the one before:
 * the shared preparation, then a cache and an empty configuration given to the server's user, then
 * the process itself. A step that fails leaves its reason in problem_ and ends the constructor
 * there.
 */
#include "object-storage/testing/RcloneTestServer.hpp"

#include <filesystem>
#include <fstream>

namespace tandrel::testing {

RcloneTestServer::RcloneTestServer() {
    if (!std::filesystem::exists("/usr/bin/rclone")) {
        problem_ = "rclone is not installed; scripts/install-deps.sh installs it";
        return;
    }
    if (!prepare()) return;
    const std::string logs = scratch_ / "logs";
    const std::string cache = scratch_ / "cache";
    const std::string configuration = scratch_ / "rclone.conf";
    std::filesystem::create_directories(cache);
    // The file has to exist before the loop below, because as root chown fails on a missing path.
    std::ofstream(configuration).close();
    for (const std::string& path : {cache, configuration}) {
        if (!giveToServer(path)) {
            problem_ = "could not give " + path + " to www-data";
            return;
        }
    }
    // process_ belongs to the derived class, so it is destroyed, and the server stopped, before
    // the base's scratch folder goes.
    process_ = std::make_unique<ServerProcess>(
        asServerUser({"/usr/bin/rclone", "serve", "webdav", folder() + "/dav", "--config",
                      configuration, "--cache-dir", cache, "--addr",
                      "127.0.0.1:" + std::to_string(port_), "--baseurl", "/dav", "--htpasswd",
                      passwordFile(), "--dir-cache-time", "0s"}),
        port_, logs + "/output.log");
    if (!process_->running()) problem_ = process_->problem();
}

}  // namespace tandrel::testing
