/*
 * Runs a private Apache with mod_dav over the shared scratch folder. The constructor writes a
 * complete configuration, starts the server through control() and waits until its port accepts;
 * the destructor stops it the same way and waits for the port to close. Apache goes into the
 * background by itself, so no process object is kept: started_ alone records whether there is
 * something to stop.
 */
#include "object-storage/testing/WebDAVTestServer.hpp"

#include "object-storage/testing/ServerProcess.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tandrel::testing {

namespace {

constexpr const char* apache = "/usr/sbin/apache2";
constexpr const char* modules = "/usr/lib/apache2/modules";

}  // namespace

WebDAVTestServer::WebDAVTestServer(std::optional<std::pair<std::string, std::string>> tls)
    : WebDAVFolderServer(tls.has_value()) {
    namespace fs = std::filesystem;
    if (!fs::exists(apache) || !fs::exists(std::string(modules) + "/mod_dav_fs.so")) {
        problem_ = "Apache with mod_dav is not installed; scripts/install-deps.sh installs it";
        return;
    }
    if (!prepare()) return;
    const std::string root = folder();
    const std::string locks = scratch_ / "locks";
    const std::string logs = scratch_ / "logs";
    fs::create_directories(locks);

    // As root, everything runs as www-data, which must own what it serves and reads.
    std::optional<std::pair<std::string, std::string>> serving;
    if (tls) {
        // The key and certificate are copied because their owner is changed below; the caller's
        // own files keep theirs.
        serving = {scratch_ / "server.key", scratch_ / "server.pem"};
        fs::copy_file(tls->first, serving->first);
        fs::copy_file(tls->second, serving->second);
    }
    // prepare() has already handed over the served folders, the logs and the password file, so
    // just what was added here is left.
    std::vector<std::string> owned = {locks};
    if (serving) owned.insert(owned.end(), {serving->first, serving->second});
    for (const std::string& path : owned) {
        if (!giveToServer(path)) {
            problem_ = "could not give " + path + " to www-data";
            return;
        }
    }

    std::ofstream configuration(scratch_ / "httpd.conf");
    configuration << "ServerRoot \"" << scratch_.path() << "\"\n"
                  << "DefaultRuntimeDir \"" << logs << "\"\n"
                  << "PidFile \"" << logs << "/httpd.pid\"\n"
                  << "Listen 127.0.0.1:" << port_ << "\n"
                  << "ServerName 127.0.0.1\n"
                  << "ErrorLog \"" << logs << "/error.log\"\n"
                  << "LogLevel warn\n"
                  << "Timeout 30\n";
    // Each name fills both places of its line: "dav" gives "LoadModule dav_module
    // /usr/lib/apache2/modules/mod_dav.so".
    for (const char* module : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic",
                               "authz_user", "dav", "dav_fs"})
        configuration << "LoadModule " << module << "_module " << modules << "/mod_" << module
                      << ".so\n";
    // https_ and `serving` both follow from `tls`, so `serving` holds a value whenever this branch
    // runs.
    if (https_) {
        configuration << "LoadModule socache_shmcb_module " << modules << "/mod_socache_shmcb.so\n"
                      << "LoadModule ssl_module " << modules << "/mod_ssl.so\n"
                      << "SSLEngine on\n"
                      << "SSLCertificateFile \"" << serving->second << "\"\n"
                      << "SSLCertificateKeyFile \"" << serving->first << "\"\n";
    }
    // The document root is the folder above "dav", which is why its places appear below "/dav/" in
    // URLs. The lock database stays outside it, so it is not served.
    configuration << "DAVLockDB \"" << locks << "/DAVLock\"\n"
                  << "DocumentRoot \"" << root << "\"\n"
                  << "<Directory \"" << root << "\">\n"
                  << "  Dav On\n"
                  << "  AuthType Basic\n"
                  << "  AuthName \"Tandrel tests\"\n"
                  << "  AuthUserFile \"" << passwordFile() << "\"\n"
                  << "  Require valid-user\n"
                  << "</Directory>\n";
    // Closing writes out what is still buffered; Apache reads the file in the next step, while
    // this stream object still exists.
    configuration.close();

    if (!control("start")) return;
    // Set before the wait for the port, so that a server that started but does not listen in time
    // is still stopped by the destructor. After a failed start it stays false and no stop is sent.
    started_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // "-k start" can return before the port is open, hence the polling.
    while (!acceptsOnLoopback(port_)) {
        if (std::chrono::steady_clock::now() > until) {
            problem_ = "Apache did not start listening on port " + std::to_string(port_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WebDAVTestServer::~WebDAVTestServer() {
    if (!started_) return;
    control("stop");
    // Wait, bounded, until the server has let go of its port.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Waiting here also keeps the scratch folder in place while the server shuts down, since the
    // base's members go after this body.
    while (acceptsOnLoopback(port_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool WebDAVTestServer::control(const std::string& action) {
    // Both actions name the same configuration, because its PidFile line is how "stop" finds the
    // server that "start" left running.
    const std::vector<std::string> command =
        asServerUser({apache, "-f", scratch_ / "httpd.conf", "-k", action});
    std::string output;
    if (runProgram(command, 30, &output) != 0) {
        // runProgram() collects standard output alone, so the server's error log is added to say
        // more. If there is no log yet, that part is empty.
        std::ifstream log(scratch_ / "logs/error.log");
        const std::string errors((std::istreambuf_iterator<char>(log)), {});
        problem_ = "apache2 -k " + action + " failed: " + output + errors;
        return false;
    }
    return true;
}

}  // namespace tandrel::testing
