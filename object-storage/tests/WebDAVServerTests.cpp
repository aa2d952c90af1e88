// The WebDAV destination against Apache's mod_dav: files and collections, awkward
// names, refusals, and a copy that repairs the primary. WebDAVServersTests keeps a
// whole repository on it and on the other servers.

#include "object-storage/testing/ObjectServerTest.hpp"
#include "object-storage/testing/TestCertificates.hpp"
#include "object-storage/testing/WebDAVTestServer.hpp"
#include "object-storage/tests/RepositoryRoundTrip.hpp"
#include "object-storage/transport/CurlTransport.hpp"

#include "repository/format/RepositoryLayout.hpp"
#include "repository/replicate/Replicator.hpp"

#include "object-storage/tests/TestValues.hpp"
#include "repository/RepositoryDamage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace tandrel::webDAVServerTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WebDAVTestServer;

class WebDAVServer : public testing::ObjectServerTest<WebDAVTestServer> {};

// A folder "source" in `folder` holding two files, "a" of 300 000 bytes and "b".
std::string twoFiles(const TemporaryFolder& folder) {
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    testing::writeFile(source + "/a", std::string(300'000, 'a'));
    testing::writeFile(source + "/b", "bee");
    return source;
}

TEST_F(WebDAVServer, FilesAndCollectionsBehaveAsTheDestinationContractSays) {
    const std::string files = place(false);
    auto destination = server->destinationIn(files, transport);
    EXPECT_EQ(destination->availability(),
              Availability::unreachable("the storage service has nothing at that address"))
        << "the root collection is not there yet";
    server->makePlace(files);
    EXPECT_EQ(destination->availability(), Availability::available());

    const std::string content = "0123456789abcdefghij";
    write(*destination, path({"data", "ab", "pack"}), content);
    write(*destination, path({"config"}), "settings");
    const std::vector<std::string> odd = {"a name with spaces",
                                          "caf\u00e9 \u00fcber \u65e5\u672c+%"};
    write(*destination, path(odd), "odd");

    EXPECT_TRUE(
        std::filesystem::is_regular_file(server->folder() + "/dav/" + files + "/data/ab/pack"));
    EXPECT_TRUE(destination->exists(path({"data", "ab", "pack"})));
    EXPECT_EQ(destination->size(path({"data", "ab", "pack"})), 20);
    EXPECT_EQ(destination->read(path({"data", "ab", "pack"}), ByteRange{5, 12}), bytes("56789ab"));
    EXPECT_EQ(destination->read(path(odd), std::nullopt), bytes("odd"));
    EXPECT_THAT(destination->list(RepoPath()),
                ElementsAre(path({"a name with spaces"}), path({"config"}), path({"data"})));
    EXPECT_THAT(destination->list(path({"a name with spaces"})), ElementsAre(path(odd)));
    EXPECT_THAT(destination->list(path({"data"})), ElementsAre(path({"data", "ab"})));
    EXPECT_THAT(destination->list(path({"never"})), IsEmpty());

    write(*destination, path({"config"}), "replaced");
    EXPECT_EQ(destination->read(path({"config"}), std::nullopt), bytes("replaced"));
    destination->remove(path({"data", "ab", "pack"}));
    EXPECT_FALSE(destination->exists(path({"data", "ab", "pack"})));
    EXPECT_EQ(destination->size(path({"data", "ab", "pack"})), std::nullopt);
    EXPECT_NO_THROW(destination->remove(path({"data", "ab", "pack"})));
    EXPECT_THROW(destination->read(path({"data", "ab", "pack"}), std::nullopt), DestinationError);
}

TEST_F(WebDAVServer, ACollectionThatCannotBeMadeStopsTheCommitBeforeItsPut) {
    // The root is missing, so its first collection has no parent: 409.
    const std::string absent = place(false);
    auto destination = server->destinationIn(absent, transport);
    auto writer = destination->openWrite(path({"data", "ab", "object"}));
    writer->write(bytes("never stored"));
    try {
        writer->commit();
        FAIL() << "a path below a missing root was written";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_EQ(failure.status(), 409);
    }
    EXPECT_FALSE(std::filesystem::exists(server->folder() + "/dav/" + absent));

    // An existing collection answers 405, which lets the commit go on.
    const std::string present = place(false);
    server->makePlace(present + "/data");
    write(*server->destinationIn(present, transport), path({"data", "ab", "object"}), "stored");
    EXPECT_EQ(testing::contents(server->folder() + "/dav/" + present + "/data/ab/object"),
              "stored");
}

TEST_F(WebDAVServer, AWrongPasswordIsRefused) {
    auto wrong = server->destination("", transport, "not the password");
    EXPECT_EQ(wrong->availability(),
              Availability::unreachable("the storage service refused the login"));
    try {
        wrong->exists(path({"anything"}));
        FAIL() << "a wrong password was accepted";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_STREQ(failure.what(), "the storage service refused the login");
    }
    auto writer = wrong->openWrite(path({"refused"}));
    writer->write(bytes("x"));
    EXPECT_THROW(writer->commit(), ObjectStorageFailure);
    EXPECT_FALSE(std::filesystem::exists(server->folder() + "/dav/refused"));
}

// In front of the server: the first PUT whose address holds `piece` is answered 500
// without reaching it, as a server that failed for a moment.
class FirstPutFails final : public S3Transport {
public:
    FirstPutFails(std::shared_ptr<S3Transport> inner, std::string piece)
        : inner_(std::move(inner)), piece_(std::move(piece)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        if (method == "PUT" && url.find(piece_) != std::string::npos && !failed_.exchange(true))
            return S3Response(500, {}, bytes("Internal Server Error"));
        return inner_->send(method, url, headers, body, bodyLimit);
    }

    bool failed() const { return failed_; }

private:
    std::shared_ptr<S3Transport> inner_;
    std::string piece_;
    std::atomic<bool> failed_{false};
};

// One 500 on the upload of the writer's note once refused the backup ("Tandrel could
// not leave its note…") with no second try. It is sent again, the claim stands, and the
// backup completes and restores.
TEST_F(WebDAVServer, One500OnTheWritersNoteDoesNotRefuseABackup) {
    TemporaryFolder folder;
    const std::string source = twoFiles(folder);
    const auto failing = std::make_shared<FirstPutFails>(transport, "/writing.lock");
    const auto destination = freshDestination(failing);
    const DeviceID device(DeviceID::Bytes{7});
    auto repository = Repository::create(destination, testing::testKeys(), device, "1.0",
                                         std::nullopt, 2, Date(800'000'000));
    const RepositoryLock::Verdict verdict =
        repository->claimWriting("Test Computer", Date(800'000'000));
    EXPECT_TRUE(failing->failed());
    ASSERT_TRUE(verdict.mayWrite()) << verdict.sentence().value_or("");
    EXPECT_TRUE(destination->exists(RepositoryLayout::lockFile()));
    RepositoryBackupTarget target(*repository);
    const SnapshotID snapshot =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;
    repository->releaseWriting();
    repository.reset();

    const auto reopened = Repository::open(destination, testing::testKeys(), device, "1.0",
                                           std::nullopt, Repository::Access::readOnly);
    EXPECT_THAT(reopened.repository->snapshotIDs(), ElementsAre(snapshot));
    EXPECT_TRUE(RestoreCoordinator()
                    .restore(snapshot, *reopened.repository, folder / "restored", {})
                    .isComplete());
    testing::expectSameItems(source, folder / "restored", {"/a", "/b"});
}

TEST_F(WebDAVServer, ACopyOnTheServerRepairsADamagedPackOfThePrimary) {
    TemporaryFolder folder;
    const std::string source = twoFiles(folder);
    const std::string primaryFolder = folder / "primary";
    auto repository = testing::createRepository(primaryFolder, Date(800'000'000));
    RepositoryBackupTarget target(*repository);
    const SnapshotID snapshot =
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt)
            .snapshotID;

    auto copy = freshDestination();
    const ReplicationReport report =
        Replicator().replicate(*repository, *copy, testing::testKeys());
    EXPECT_TRUE(report.isCurrent);
    EXPECT_GT(report.packsCopied, 0);
    EXPECT_TRUE(report.failedObjects.empty());
    EXPECT_EQ(Replicator().inspect(*copy, *repository, testing::testKeys()).kind(),
              DestinationStatus::Kind::current);
    EXPECT_EQ(Replicator().replicate(*repository, *copy, testing::testKeys()).packsCopied, 0)
        << "a second run finds every pack there";

    // Damage every pack of the primary, then repair them from the copy.
    const std::string packsFolder =
        primaryFolder + "/" + RepositoryLayout::packsDirectory().description();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(packsFolder)) {
        if (!entry.is_regular_file()) continue;
        std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        file.seekg(100);
        file.get(byte);
        file.seekp(100);
        file.put(static_cast<char>(~byte));
    }
    std::vector<PackID> packs;
    for (const auto& damage :
         RepositoryDamage::verify(*repository, Verification::Depth::deep(), Date(800'000'100))
             .damaged)
        packs.push_back(damage.pack);
    ASSERT_FALSE(packs.empty());
    LocalFolderDestination primary(DestinationID(UUID::random()), DestinationKind::localFolder(),
                                   primaryFolder, std::nullopt,
                                   LocalFolderDestination::Preparation::preparing);
    const auto repaired = Replicator().repair(packs, *copy, primary, testing::testKeys());
    EXPECT_EQ(repaired.repaired, packs);
    EXPECT_THAT(repaired.refused, IsEmpty());
    EXPECT_TRUE(
        RepositoryDamage::verify(*repository, Verification::Depth::deep(), Date(800'000'200))
            .isFullyVerified());

    const auto result =
        RestoreCoordinator().restore(snapshot, *repository, folder / "restored", {});
    EXPECT_TRUE(result.isComplete());
    EXPECT_EQ(testing::contents(folder / "restored/a"), std::string(300'000, 'a'));
}

TEST(WebDAVServerOverHTTPS, TrustsTheInjectedAuthority) {
    testing::TestCertificates certificates;
    if (!certificates.problem().empty()) GTEST_SKIP() << certificates.problem();
    WebDAVTestServer server(
        std::pair{certificates.serverKeyFile(), certificates.serverCertificateFile()});
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();
    CurlTransport::Options trusting;
    trusting.certificateAuthorities = certificates.authorityFile();
    auto destination = server.destination("", std::make_shared<CurlTransport>(trusting));
    write(*destination, path({"secure", "object"}), "over TLS");
    EXPECT_EQ(destination->read(path({"secure", "object"}), std::nullopt), bytes("over TLS"));
    EXPECT_NE(server.destination("", std::make_shared<CurlTransport>())->availability(),
              Availability::available());
}

}  // namespace
}  // namespace tandrel::webDAVServerTests
