/*
 * Writes a lighttpd configuration into the scratch folder and runs the server from it as a child
 * process. The constructor starts it once; stop() and start() can then alternate, reusing the same
 * file and port. Failures are not thrown but leave a text in problem_.
 */
#include "object-storage/testing/LighttpdTestServer.hpp"

#include <filesystem>
#include <fstream>

namespace tandrel::testing {

LighttpdTestServer::LighttpdTestServer() {
    if (!std::filesystem::exists("/usr/sbin/lighttpd") ||
        !std::filesystem::exists("/usr/lib/lighttpd/mod_webdav.so")) {
        problem_ = "lighttpd with mod_webdav is not installed; scripts/install-deps.sh installs it";
        return;
    }
    if (!prepare()) return;
    const std::string logs = scratch_ / "logs";
    std::ofstream configuration(scratch_ / "lighttpd.conf");
    // The URL pattern matches "/dav" and "/dav/x" but not "/davx", so WebDAV and the password
    // apply to that tree alone.
    configuration << "server.modules = (\"mod_auth\", \"mod_authn_file\", \"mod_webdav\")\n"
                  << "server.document-root = \"" << folder() << "\"\n"
                  << "server.bind = \"127.0.0.1\"\n"
                  << "server.port = " << port_ << "\n"
                  << "server.errorlog = \"" << logs << "/error.log\"\n"
                  << "server.upload-dirs = (\"" << logs << "\")\n"
                  << "auth.backend = \"htpasswd\"\n"
                  << "auth.backend.htpasswd.userfile = \"" << passwordFile() << "\"\n"
                  << "$HTTP[\"url\"] =~ \"^/dav($|/)\" {\n"
                  << "  webdav.activate = \"enable\"\n"
                  << "  webdav.is-readonly = \"disable\"\n"
                  << "  auth.require = (\"\" => (\"method\" => \"basic\", \"realm\" => \"Tandrel "
                     "tests\", \"require\" => \"valid-user\"))\n"
                  << "}\n";
    // Closing flushes the text to disk before the server reads it.
    configuration.close();
    start();
}

// Returns true at once while a process is held, so repeated calls start no second server.
bool LighttpdTestServer::start() {
    if (process_) return true;
    process_ = std::make_unique<ServerProcess>(
        asServerUser({"/usr/sbin/lighttpd", "-D", "-f", scratch_ / "lighttpd.conf"}), port_,
        scratch_ / "logs/output.log");
    if (process_->running()) return true;
    // The text is taken before the process object goes; clearing the pointer lets a later start()
    // try again.
    problem_ = process_->problem();
    process_.reset();
    return false;
}

void LighttpdTestServer::stop() {
    process_.reset();
}

}  // namespace tandrel::testing
