#include "object-storage/testing/WebDAVTestServer.hpp"

#include "object-storage/testing/ServerProcess.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tandrel::testing {

namespace {

constexpr const char* apache = "/usr/sbin/apache2";
constexpr const char* modules = "/usr/lib/apache2/modules";

int freePort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

}  // namespace

WebDAVTestServer::WebDAVTestServer(std::optional<std::pair<std::string, std::string>> tls)
    : https_(tls.has_value()) {
    namespace fs = std::filesystem;
    if (!fs::exists(apache) || !fs::exists(std::string(modules) + "/mod_dav_fs.so")) {
        problem_ = "Apache with mod_dav is not installed; scripts/install-deps.sh installs it";
        return;
    }
    const std::string root = scratch_ / "root";
    const std::string locks = scratch_ / "locks";
    const std::string logs = scratch_ / "logs";
    for (const std::string& folder : {root + "/dav", locks, logs})
        fs::create_directories(folder);

    std::string passwords;
    if (runProgram(
            {"htpasswd", "-b", "-c", "-B", "-C", "4", scratch_ / "passwords", username, password},
            60, &passwords) != 0) {
        problem_ = "htpasswd could not write the password file: " + passwords;
        return;
    }

    // As root, everything runs as www-data, which must own what it serves and reads.
    std::optional<std::pair<std::string, std::string>> serving;
    if (tls) {
        serving = {scratch_ / "server.key", scratch_ / "server.pem"};
        fs::copy_file(tls->first, serving->first);
        fs::copy_file(tls->second, serving->second);
    }
    std::vector<std::string> owned = {root, root + "/dav", locks, logs, scratch_ / "passwords"};
    if (serving) owned.insert(owned.end(), {serving->first, serving->second});
    for (const std::string& path : owned) {
        if (!giveToServer(path)) {
            problem_ = "could not give " + path + " to www-data";
            return;
        }
    }

    port_ = freePort();
    std::ofstream configuration(scratch_ / "httpd.conf");
    configuration << "ServerRoot \"" << scratch_.path() << "\"\n"
                  << "DefaultRuntimeDir \"" << logs << "\"\n"
                  << "PidFile \"" << logs << "/httpd.pid\"\n"
                  << "Listen 127.0.0.1:" << port_ << "\n"
                  << "ServerName 127.0.0.1\n"
                  << "ErrorLog \"" << logs << "/error.log\"\n"
                  << "LogLevel warn\n"
                  << "Timeout 30\n";
    for (const char* module : {"mpm_event", "authz_core", "authn_core", "authn_file", "auth_basic",
                               "authz_user", "dav", "dav_fs"})
        configuration << "LoadModule " << module << "_module " << modules << "/mod_" << module
                      << ".so\n";
    if (https_) {
        configuration << "LoadModule socache_shmcb_module " << modules << "/mod_socache_shmcb.so\n"
                      << "LoadModule ssl_module " << modules << "/mod_ssl.so\n"
                      << "SSLEngine on\n"
                      << "SSLCertificateFile \"" << serving->second << "\"\n"
                      << "SSLCertificateKeyFile \"" << serving->first << "\"\n";
    }
    configuration << "DAVLockDB \"" << locks << "/DAVLock\"\n"
                  << "DocumentRoot \"" << root << "\"\n"
                  << "<Directory \"" << root << "\">\n"
                  << "  Dav On\n"
                  << "  AuthType Basic\n"
                  << "  AuthName \"Tandrel tests\"\n"
                  << "  AuthUserFile \"" << scratch_ / "passwords"
                  << "\"\n"
                  << "  Require valid-user\n"
                  << "</Directory>\n";
    configuration.close();

    if (!control("start")) return;
    started_ = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts(port_)) {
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
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (accepts(port_) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

bool WebDAVTestServer::giveToServer(const std::string& path) const {
    if (::geteuid() != 0) return true;
    const passwd* account = ::getpwnam("www-data");
    return account != nullptr && ::chown(path.c_str(), account->pw_uid, account->pw_gid) == 0;
}

void WebDAVTestServer::makePlace(const std::string& name,
                                 const std::shared_ptr<S3Transport>&) const {
    const std::string path = folder() + "/dav/" + name;
    std::filesystem::create_directories(path);
    giveToServer(path);
}

void WebDAVTestServer::removePlace(const std::string& name) const {
    std::error_code ignored;
    std::filesystem::remove_all(folder() + "/dav/" + name, ignored);
}

bool WebDAVTestServer::control(const std::string& action) {
    std::vector<std::string> command;
    if (::geteuid() == 0)
        command = {"setpriv", "--reuid=www-data", "--regid=www-data", "--clear-groups", "--"};
    command.insert(command.end(), {apache, "-f", scratch_ / "httpd.conf", "-k", action});
    std::string output;
    if (runProgram(command, 30, &output) != 0) {
        std::ifstream log(scratch_ / "logs/error.log");
        const std::string errors((std::istreambuf_iterator<char>(log)), {});
        problem_ = "apache2 -k " + action + " failed: " + output + errors;
        return false;
    }
    return true;
}

std::string WebDAVTestServer::root(const std::string& below) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/dav/" + below;
}

std::shared_ptr<WebDAVDestination> WebDAVTestServer::destination(
    const std::string& below, std::shared_ptr<S3Transport> transport,
    const std::string& withPassword) const {
    return std::make_shared<WebDAVDestination>(DestinationID(UUID::random()),
                                               WebDAVDestination::Configuration{root(below)},
                                               username, withPassword, std::move(transport));
}

}  // namespace tandrel::testing
