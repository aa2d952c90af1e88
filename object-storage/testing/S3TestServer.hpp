#pragma once
// The real S3 server of the tests (npm @20minutes/s3rver 4.0.4, which checks
// Signature Version 4), installed by scripts/install-deps.sh beside the build folders
// and started on 127.0.0.1 over a scratch folder for the life of this object.

#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/testing/ServerProcess.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <memory>
#include <optional>
#include <string>

namespace tandrel::testing {

class S3TestServer {
public:
    // The server's own key pair, and a second one the launcher adds.
    static inline const SignatureV4::Credentials builtIn{"S3RVER", "S3RVER", std::nullopt};
    static inline const SignatureV4::Credentials added{"TANDRELTESTKEY",
                                                       "tandrel/test+secret=", std::nullopt};

    // `tls`: serve https with a certificate for 127.0.0.1 from the given key and
    // certificate files.
    explicit S3TestServer(std::optional<std::pair<std::string, std::string>> tls = std::nullopt);

    // Why the server is not there (not installed, did not start); empty when it runs.
    const std::string& problem() const { return problem_; }
    std::string endpoint() const;

    // Creates the bucket `name` with a signed request; throws when the server refuses it.
    void makePlace(const std::string& name, const std::shared_ptr<S3Transport>& transport) const;
    // Removes a bucket and everything in it, as the server itself does, whether or not
    // it was made.
    void removePlace(const std::string& name) const;

    std::shared_ptr<S3Destination> destination(const std::string& bucket, const std::string& prefix,
                                               const SignatureV4::Credentials& credentials,
                                               std::shared_ptr<S3Transport> transport) const;
    // A destination below "mac/backups" in `bucket`, with the server's own key pair.
    std::shared_ptr<S3Destination> destinationIn(const std::string& bucket,
                                                 std::shared_ptr<S3Transport> transport) const {
        return destination(bucket, "mac/backups", builtIn, std::move(transport));
    }

    // The node_modules folder of the installed server; nothing when it is missing.
    static std::optional<std::string> installedModules();

private:
    TemporaryFolder scratch_;
    bool https_ = false;
    std::unique_ptr<ServerProcess> process_;
    std::string problem_;
};

}  // namespace tandrel::testing
