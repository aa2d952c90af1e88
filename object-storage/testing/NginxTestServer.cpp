/*
 * Writes an nginx configuration into the scratch folder and runs the server from it for as long as
 * this object holds the process. Each step of the constructor depends on the one before; when one
 * fails, problem_ says why and no later step runs.
 */
#include "object-storage/testing/NginxTestServer.hpp"

#include <filesystem>
#include <fstream>

namespace tandrel::testing {

namespace {

constexpr const char* davExtension = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

}  // namespace

NginxTestServer::NginxTestServer() {
    if (!std::filesystem::exists("/usr/sbin/nginx") || !std::filesystem::exists(davExtension)) {
        problem_ =
            "nginx with the dav-ext module is not installed; scripts/install-deps.sh "
            "installs it";
        return;
    }
    if (!prepare()) return;
    const std::string logs = scratch_ / "logs";
    const std::string bodies = scratch_ / "bodies";
    std::filesystem::create_directories(bodies);
    // nginx runs as another user and writes request bodies here, so uploads would fail if that
    // user did not own the folder.
    if (!giveToServer(bodies)) {
        problem_ = "could not give " + bodies + " to www-data";
        return;
    }
    std::ofstream configuration(scratch_ / "nginx.conf");
    // load_module has to precede the events block, or nginx rejects the file. With daemon and
    // master process off, the process started here is the server itself, not a parent that exits.
    configuration << "load_module " << davExtension << ";\n"
                  << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                  << "pid " << logs << "/nginx.pid;\n"
                  << "error_log " << logs << "/error.log warn;\n"
                  << "events { worker_connections 64; }\n"
                  << "http {\n  access_log off;\n";
    // Without these lines nginx falls back to paths built into it, which the server's user may be
    // unable to write.
    for (const char* temporary : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        configuration << "  " << temporary << "_temp_path " << bodies << ";\n";
    // A body size of 0 lifts nginx's limit on uploads. With create_full_put_path off, a PUT into a
    // collection that does not exist fails instead of creating it.
    configuration << "  server {\n"
                  << "    listen 127.0.0.1:" << port_ << ";\n"
                  << "    root " << folder() << ";\n"
                  << "    client_max_body_size 0;\n"
                  << "    location /dav/ {\n"
                  << "      auth_basic \"Tandrel tests\";\n"
                  << "      auth_basic_user_file " << passwordFile() << ";\n"
                  << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
                  << "      dav_ext_methods PROPFIND OPTIONS;\n"
                  << "      create_full_put_path off;\n"
                  << "    }\n  }\n}\n";
    configuration.close();
    // The -e option names the error log for messages that come before the configuration has been
    // read.
    process_ = std::make_unique<ServerProcess>(
        asServerUser({"/usr/sbin/nginx", "-p", scratch_.path(), "-c", scratch_ / "nginx.conf", "-e",
                      logs + "/error.log"}),
        port_, logs + "/output.log");
    if (!process_->running()) problem_ = process_->problem();
}

}  // namespace tandrel::testing
