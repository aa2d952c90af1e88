#pragma once
// The real S3 server of the tests, started on 127.0.0.1 for the life of this object:
// by default npm @20minutes/s3rver 4.0.4 (which checks Signature Version 4), installed
// by scripts/install-deps.sh beside the build folders, over a scratch folder; with
// TANDREL_S3_SERVER=rgw in the environment, a throw-away single-node Ceph with its
// RADOS Gateway (object-storage/tests/rgw-server/ceph-rgw.sh; Debian's packages from
// scripts/install-deps.sh --rgw). Both hold the same two key pairs.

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

    enum class Kind { s3rver, gateway };
    // The server the environment chooses.
    static Kind chosen();

    // Why the server is not there (not installed, did not start); empty when it runs.
    const std::string& problem() const { return problem_; }
    std::string endpoint() const;
    Kind kind() const { return kind_; }
    // Whether prefixes may hold "&", "'" and '"': s3rver escapes "&" twice in its
    // listings, signs a path with "'" its own way and leaves such folders out of a
    // listing's common prefixes.
    bool keepsAwkwardNames() const { return kind_ == Kind::gateway; }

    // The second key pair replaced by `credentials`, as when a storage service's keys are
    // made anew: the old pair is refused from then on. False where it cannot be (the
    // gateway) or the server did not confirm it.
    bool changeAddedKeys(const SignatureV4::Credentials& credentials);
    // The server's clock set `seconds` away from this computer's; false as above.
    bool moveClock(double seconds);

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
    void startS3rver(const std::optional<std::pair<std::string, std::string>>& tls);
    void startGateway(const std::optional<std::pair<std::string, std::string>>& tls);

    Kind kind_ = chosen();
    TemporaryFolder scratch_;
    bool https_ = false;
    std::unique_ptr<ServerProcess> process_;
    std::string problem_;
};

}  // namespace tandrel::testing
