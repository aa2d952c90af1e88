#pragma once
// A repository in a collection of a WebDAV server, with basic authentication, over the
// same transport as object storage. Each repository path is a URL below the root;
// writes are held in memory and stored on commit with MKCOL for each parent not yet
// known to exist and one PUT. Only which collections exist is remembered (see
// KnownCollections); requests that may be repeated are sent again after a passing
// failure, as the retry policy says, and every answer's body is bounded.
//
// As with the S3 destination: only 2xx is success (a 3xx fails with its status and is
// never followed), apart from 404 for exists, size, list and remove and 405 for MKCOL
// on an existing collection; reading a missing file throws DestinationError::notFound.
// The root must be https unless it is a loopback address, and must not carry a user
// name or password; a user name holding a line break is refused. Thread-safe.

#include "core/util/JSONCoding.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/transport/RetryPolicy.hpp"
#include "object-storage/transport/S3Transport.hpp"
#include "object-storage/transport/WebAddress.hpp"
#include "storage/SizedListingDestination.hpp"

#include <memory>
#include <string>

namespace tandrel {

class WebDAVDestination final : public SizedListingDestination {
public:
    struct Configuration {
        // The URL of the collection that holds the repository, as absolute text.
        std::string root;

        // "webdav:" + host (without port) + the percent-decoded path without a
        // trailing "/": names the login in the secret store.
        std::string accountKey() const;
        // The root's last path component, " at ", the host: the location's name.
        std::string label() const;

        JSON encode(const JSONEncoding& encoding) const;
        static Configuration decode(const JSONDecoding& decoding);

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    // Throws AddressRefusal for a root that is not a web address, not https (except on
    // a loopback address) or carries user information, and for a user name with a
    // line break. Sends nothing.
    WebDAVDestination(DestinationID id, Configuration configuration, std::string username,
                      std::string password, std::shared_ptr<S3Transport> transport,
                      RetryPolicy retries = {});

    // The most bytes of a folder's listing (a depth-1 PROPFIND answers in one body):
    // room for some 100,000 entries of the most verbose server.
    static constexpr std::size_t listingLimit = 64 << 20;
    ~WebDAVDestination() override;

    DestinationID id() const override { return id_; }
    DestinationKind kind() const override { return DestinationKind::networkShare(); }
    // "webdav " and the root's address, which carries no login.
    std::string place() const override;
    const Configuration& configuration() const;

    DestinationCapabilities capabilities() override;
    Availability availability() noexcept override;
    bool exists(const RepoPath& path) override;
    std::optional<std::int64_t> size(const RepoPath& of) override;
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override;
    std::vector<std::uint8_t> readAtMost(const RepoPath& path, std::int64_t most) override;
    std::size_t readsWorthOverlapping() const override {
        return S3Transport::downloadsWorthOverlapping;
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override;
    void remove(const RepoPath& path) override;
    std::optional<EntryLook> look(const RepoPath& path) override;
    void setAside(const RepoPath& from, const RepoPath& to) override;
    SetAsideAsLooked setAsideAsLooked(const RepoPath& from, const RepoPath& to,
                                      const EntryLook& looked) override;
    std::optional<std::int64_t> freeSpace() override { return std::nullopt; }
    std::size_t writesWorthOverlapping() const override {
        return S3Transport::uploadsWorthOverlapping;
    }

    // The URL of a repository path: the root with each component appended as one
    // percent-encoded path segment.
    std::string url(const RepoPath& path) const;

    class Requests;

private:
    // The folder's entries with the lengths the server's listing states: one depth-1
    // PROPFIND, which answers in one body, so one page of `budget`.
    std::vector<ListedFile> listing(const RepoPath& path, ListingBudget& budget) override;
    // One MOVE of `from` to `to`, replacing nothing, under `condition`: its status, 412
    // when the condition failed; nothing when nothing is at `from`.
    std::optional<int> moved(const RepoPath& from, const RepoPath& to,
                             const HTTPHeaders& condition);

    DestinationID id_;
    std::shared_ptr<const Requests> requests_;
};

}  // namespace tandrel
