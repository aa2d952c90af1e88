#pragma once
// A repository in a bucket of S3-compatible object storage. Each repository path is
// one object key under an optional prefix; every operation is one or more signed
// requests sent through the injected transport, one after another; those that may be
// repeated are sent again after a passing failure, as the retry policy says. Writes
// are gathered in memory and stored with one upload on commit.
//
// Beyond the Parts' status rules: only a 2xx answer is success (a 3xx fails with its
// status, since redirects are never followed), reading a missing object throws
// DestinationError::notFound as every destination does, a listing page that repeats
// any token already sent fails, as does a listing of more pages than any repository
// needs; every answer's body is bounded (a listing page by listingPageLimit); and the
// endpoint must be https unless it is a loopback address. Thread-safe: the
// destination keeps no state that changes.

#include "core/model/ObjectLock.hpp"
#include "core/util/Clock.hpp"
#include "core/util/JSONCoding.hpp"
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/s3/SignatureV4.hpp"
#include "object-storage/transport/RetryPolicy.hpp"
#include "object-storage/transport/S3Transport.hpp"
#include "object-storage/transport/WebAddress.hpp"
#include "storage/SizedListingDestination.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tandrel {

class S3Destination final : public SizedListingDestination {
public:
    using Failure = ObjectStorageFailure;

    struct Configuration {
        // The service's address; only its scheme, host and port are used.
        std::string endpoint;
        std::string bucket;
        // The signing region.
        std::string region;
        // The key prefix of the repository; may be empty, may end in "/".
        std::string prefix;
        // True puts the bucket into the path, false into the host name.
        bool usesPathStyle = true;

        // bucket@host/prefix: names the location's credentials in the secret store.
        std::string accountKey() const;
        // bucket[/prefix] at host: the location's name for the user.
        std::string label() const;

        JSON encode(const JSONEncoding& encoding) const;
        // All five keys are required.
        static Configuration decode(const JSONDecoding& decoding);

        friend bool operator==(const Configuration&, const Configuration&) = default;
    };

    using TimeSource = std::function<Date()>;

    // The most bytes of one listing page; a page of 1000 keys takes well under 1 MiB.
    static constexpr std::size_t listingPageLimit = 16 << 20;
    // The most pages of one listing, and of listings that share a budget.
    static constexpr std::int64_t listingPageCap = ListingBudget::pageCap;

    // Throws AddressRefusal for an endpoint that is not https (except on a loopback
    // address), that is not a web address, or a bucket outside S3's naming rules.
    S3Destination(
        DestinationID id, Configuration configuration, SignatureV4::Credentials credentials,
        std::shared_ptr<S3Transport> transport,
        TimeSource clock = [] { return Clock::system().now(); }, RetryPolicy retries = {});
    ~S3Destination() override;

    DestinationID id() const override { return id_; }
    DestinationKind kind() const override { return DestinationKind::networkShare(); }
    // "s3 ", the endpoint, the bucket and the prefix.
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
    // Checked by the answer's ETag where it is the MD5 of the bytes sent; read back by
    // the caller otherwise.
    StoredCheck writeChecked(const RepoPath& path, std::span<const std::uint8_t> bytes,
                             std::span<const std::uint8_t, 32> sha256) override;
    void remove(const RepoPath& path) override;
    std::optional<EntryLook> look(const RepoPath& path) override;
    std::optional<std::int64_t> freeSpace() override { return std::nullopt; }
    std::size_t writesWorthOverlapping() const override {
        return S3Transport::uploadsWorthOverlapping;
    }

    // The bucket's deletion protection; `off` for any failure, never throws.
    ObjectLock objectLock() noexcept;

    // The object key of a repository path under the prefix.
    std::string key(const RepoPath& path) const;

    // The capabilities the object-storage and WebDAV destinations share.
    static DestinationCapabilities objectStoreCapabilities();

    class Requests;

private:
    // The keys under the path with the sizes each page states; each page takes its room
    // in the budget as it comes.
    std::vector<ListedFile> listing(const RepoPath& path, ListingBudget& budget) override;

    DestinationID id_;
    std::shared_ptr<const Requests> requests_;
};

}  // namespace tandrel
