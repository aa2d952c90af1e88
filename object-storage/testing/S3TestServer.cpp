/*
 * Runs one of two S3 servers behind one interface, s3rver or a Ceph gateway, chosen once from the
 * environment when the object is built. The constructor hands over to the matching start method,
 * which leaves either a running process_ or a reason in problem_. The later calls build on that
 * process: endpoint() takes its port, and requests and destinations take the endpoint. Changing
 * keys and moving the clock are orders written to s3rver's input, so they do nothing on the
 * gateway.
 */
#include "object-storage/testing/S3TestServer.hpp"

#include "object-storage/s3/S3Requests.hpp"
#include "platform/testing/BuildPaths.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>

namespace tandrel::testing {

std::optional<std::string> S3TestServer::installedModules() {
    const char* override = std::getenv("TANDREL_TEST_SERVERS");
    // The environment variable replaces the built-in folder, not the part after it: "/tmp/servers"
    // gives "/tmp/servers/s3/node_modules".
    const std::string folder =
        std::string(override != nullptr ? override : TANDREL_TEST_SERVERS_DIR) + "/s3/node_modules";
    if (!std::filesystem::exists(folder + "/@20minutes/s3rver/package.json")) return std::nullopt;
    return folder;
}

S3TestServer::Kind S3TestServer::chosen() {
    const char* server = std::getenv("TANDREL_S3_SERVER");
    // Only the exact text "rgw" picks the gateway; an unset variable or any other value, "RGW"
    // included, means s3rver.
    return server != nullptr && std::string_view(server) == "rgw" ? Kind::gateway : Kind::s3rver;
}

// kind_ already holds its value here, since its default initializer runs before the body. process_
// is declared after scratch_, so the server is stopped before its folder is removed.
S3TestServer::S3TestServer(std::optional<std::pair<std::string, std::string>> tls)
    : https_(tls.has_value()) {
    if (kind_ == Kind::gateway) {
        startGateway(tls);
    } else {
        startS3rver(tls);
    }
}

void S3TestServer::startS3rver(const std::optional<std::pair<std::string, std::string>>& tls) {
    const auto modules = installedModules();
    if (!modules) {
        problem_ =
            "the S3 test server is not installed; scripts/install-deps.sh installs it into "
            "<build root>/test-servers";
        return;
    }
    // The launcher gets its settings through the environment. The scratch folder passed here is
    // the one removePlace() deletes from, so the two must stay the same.
    std::vector<std::string> environment = {
        "TANDREL_S3_MODULES=" + *modules, "TANDREL_S3_DIRECTORY=" + scratch_.path(),
        "TANDREL_S3_KEY_ID=" + added.accessKeyID, "TANDREL_S3_SECRET=" + added.secretAccessKey};
    if (tls) {
        environment.push_back("TANDREL_S3_TLS_KEY=" + tls->first);
        environment.push_back("TANDREL_S3_TLS_CERT=" + tls->second);
    }
    process_ = std::make_unique<ServerProcess>(
        std::vector<std::string>{
            "node", "--openssl-legacy-provider",
            std::string(TANDREL_OBJECT_STORAGE_TESTS_DIR) + "/s3-server/launcher.js"},
        environment);
    if (!process_->running()) problem_ = process_->problem();
}

void S3TestServer::startGateway(const std::optional<std::pair<std::string, std::string>>& tls) {
    if (runProgram({"sh", "-c", "command -v radosgw && command -v ceph-mon && command -v ceph-osd"},
                   10) != 0) {
        problem_ =
            "Ceph's RADOS Gateway is not installed; scripts/install-deps.sh --rgw installs it";
        return;
    }
    std::vector<std::string> arguments = {
        std::string(TANDREL_OBJECT_STORAGE_TESTS_DIR) + "/rgw-server/ceph-rgw.sh",
        "--key",
        builtIn.accessKeyID,
        builtIn.secretAccessKey,
        "--key",
        added.accessKeyID,
        added.secretAccessKey};
    // Without these three arguments the script is given no certificate, and endpoint() says "http"
    // because https_ comes from the same `tls`.
    if (tls) arguments.insert(arguments.end(), {"--tls", tls->first, tls->second});
    // A monitor, an OSD and the gateway take a while to come up on a busy machine.
    process_ = std::make_unique<ServerProcess>(arguments, std::vector<std::string>{}, 240);
    if (!process_->running()) problem_ = process_->problem();
}

std::string S3TestServer::endpoint() const {
    return std::string(https_ ? "https" : "http") +
           "://127.0.0.1:" + std::to_string(process_ ? process_->port() : 0);
}

bool S3TestServer::changeAddedKeys(const SignatureV4::Credentials& credentials) {
    // The checks run from left to right, so on the gateway, or without a process, no order is
    // written and the answer is false.
    return kind_ == Kind::s3rver && process_ &&
           process_->ask("keys " + credentials.accessKeyID + " " + credentials.secretAccessKey,
                         "keys changed");
}

bool S3TestServer::moveClock(double seconds) {
    return kind_ == Kind::s3rver && process_ &&
           process_->ask("clock " + std::to_string(seconds), "clock moved");
}

void S3TestServer::makePlace(const std::string& name,
                             const std::shared_ptr<S3Transport>& transport) const {
    const S3Destination::Configuration configuration{endpoint(), name, "us-east-1", "", true};
    // The request is signed with builtIn, the pair changeAddedKeys() leaves alone, so buckets can
    // still be made after the added keys were replaced.
    const S3Destination::Requests requests(
        configuration, *WebAddress::parse(endpoint()), builtIn, transport,
        [] { return Clock::system().now(); }, RetryPolicy::never());
    const S3Response response = requests.send("PUT", std::nullopt);
    // Any status but 200 throws, a 409 for a bucket that exists included, so a test does not go on
    // without its bucket.
    if (response.status != 200)
        throw std::runtime_error("the test server did not create bucket " + name + ": " +
                                 std::to_string(response.status));
}

void S3TestServer::removePlace(const std::string& name) const {
    // The gateway's cluster, with every bucket on it, goes with this object.
    if (kind_ == Kind::gateway) return;
    // The server keeps a bucket as a folder of its scratch folder and reads it afresh
    // for every request.
    std::error_code ignored;
    // The error code keeps this from throwing; a bucket that was never made simply has nothing to
    // remove.
    std::filesystem::remove_all(scratch_ / name, ignored);
}

std::shared_ptr<S3Destination> S3TestServer::destination(
    const std::string& bucket, const std::string& prefix,
    const SignatureV4::Credentials& credentials, std::shared_ptr<S3Transport> transport) const {
    // Each call draws a new random ID, so two destinations for the same bucket and prefix still
    // count as different ones.
    return std::make_shared<S3Destination>(
        DestinationID(UUID::random()),
        S3Destination::Configuration{endpoint(), bucket, "us-east-1", prefix, true}, credentials,
        std::move(transport));
}

}  // namespace tandrel::testing
