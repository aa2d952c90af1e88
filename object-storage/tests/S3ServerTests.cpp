// The S3 destination against a real S3 server that checks every signature: objects,
// ranges, paged listings, removal, absence, refused keys, and a whole repository.

#include "core/util/Hex.hpp"
#include "object-storage/testing/ObjectServerTest.hpp"
#include "object-storage/testing/S3TestServer.hpp"
#include "object-storage/testing/TestCertificates.hpp"
#include "object-storage/tests/CountingTransport.hpp"
#include "object-storage/tests/DamageOutweighed.hpp"
#include "object-storage/tests/LockRefusals.hpp"
#include "object-storage/tests/LostPackUpload.hpp"
#include "object-storage/tests/OneBadByte.hpp"
#include "object-storage/tests/RepositoryRoundTrip.hpp"
#include "object-storage/tests/ShortAnswers.hpp"
#include "object-storage/tests/TruncatedPacks.hpp"
#include "object-storage/tests/TwoWriters.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "object-storage/transport/TransportError.hpp"
#include "platform/crypto/SHA256.hpp"
#include "repository/format/RepositoryLayout.hpp"
#include "repository/store/RepositoryPresentation.hpp"
#include "storage/StorageServiceFailure.hpp"

#include "object-storage/tests/TestValues.hpp"
#include "repository/RepositoryDamage.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace tandrel::s3ServerTests {
namespace {

using testing::bytes;
using testing::path;
using testing::testKeys;
using testing::write;
using testing::writeFile;

using testing::CountingTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::S3TestServer;

class S3Server : public testing::ObjectServerTest<S3TestServer> {
protected:
    std::shared_ptr<CountingTransport> counting = std::make_shared<CountingTransport>(transport);
};

TEST_F(S3Server, ObjectsBehaveAsTheDestinationContractSays) {
    auto destination = freshDestination(counting);
    EXPECT_EQ(destination->availability(), Availability::available());

    const std::string content = "0123456789abcdefghij";
    // This server lists no folder whose objects all lie two or more levels deeper, and
    // it escapes "&" twice in listings, so the names here avoid both.
    write(*destination, path({"data", "ab", "pack"}), content);
    write(*destination, path({"data", "top"}), "top");
    write(*destination, path({"config"}), "settings");
    write(*destination, path({"a name", "with \u00e9 and +="}), "odd");

    EXPECT_TRUE(destination->exists(path({"data", "ab", "pack"})));
    EXPECT_EQ(destination->size(path({"data", "ab", "pack"})), 20);
    EXPECT_EQ(destination->read(path({"data", "ab", "pack"}), std::nullopt), bytes(content));
    EXPECT_EQ(destination->read(path({"data", "ab", "pack"}), ByteRange{5, 12}), bytes("56789ab"));
    EXPECT_EQ(destination->read(path({"a name", "with \u00e9 and +="}), std::nullopt),
              bytes("odd"));
    EXPECT_THAT(destination->list(RepoPath()),
                ElementsAre(path({"a name"}), path({"config"}), path({"data"})));
    EXPECT_THAT(destination->list(path({"data"})),
                ElementsAre(path({"data", "ab"}), path({"data", "top"})));
    EXPECT_THAT(destination->list(path({"a name"})),
                ElementsAre(path({"a name", "with \u00e9 and +="})));

    write(*destination, path({"config"}), "replaced");
    EXPECT_EQ(destination->read(path({"config"}), std::nullopt), bytes("replaced"));

    destination->remove(path({"data", "ab", "pack"}));
    EXPECT_FALSE(destination->exists(path({"data", "ab", "pack"})));
    EXPECT_EQ(destination->size(path({"data", "ab", "pack"})), std::nullopt);
    EXPECT_NO_THROW(destination->remove(path({"data", "ab", "pack"})));
    EXPECT_THAT(destination->list(path({"data"})), ElementsAre(path({"data", "top"})));
    EXPECT_THAT(destination->list(path({"never", "there"})), IsEmpty());
    try {
        destination->read(path({"data", "ab", "pack"}), std::nullopt);
        FAIL() << "a removed object was read";
    } catch (const DestinationError& error) {
        EXPECT_EQ(error.kind(), DestinationError::Kind::notFound);
    }
}

TEST_F(S3Server, ListsAFolderAcrossPages) {
    auto destination = freshDestination(counting);
    constexpr int keyCount = 2100;
    std::vector<std::string> names;
    for (int index = 0; index < keyCount; ++index) {
        char name[16];
        std::snprintf(name, sizeof name, "k%05d", index);
        names.emplace_back(name);
    }
    std::atomic<int> next{0};
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 8; ++thread) {
        writers.emplace_back([&] {
            for (int index; (index = next++) < keyCount;)
                write(*destination, path({"many", names[static_cast<std::size_t>(index)]}), "x");
        });
    }
    for (auto& writer : writers)
        writer.join();
    write(*destination, path({"many", "sub", "deeper"}), "y");

    counting->reset();
    const auto listed = destination->list(path({"many"}));
    EXPECT_EQ(counting->count("GET"), 3) << "1,000 entries a page";
    std::vector<std::string> got;
    for (const RepoPath& entry : listed)
        got.push_back(entry.components().back());
    std::sort(got.begin(), got.end());
    names.push_back("sub");
    EXPECT_EQ(got, names);
}

TEST_F(S3Server, AWrongSecretIsRefusedAndASecondKeyPairIsHonoured) {
    const std::string bucket = place();
    auto rightKey = server->destination(bucket, "", S3TestServer::added, transport);
    write(*rightKey, path({"object"}), "content");
    EXPECT_EQ(rightKey->read(path({"object"}), std::nullopt), bytes("content"));

    auto wrong = S3TestServer::added;
    wrong.secretAccessKey = "not the secret";
    auto wrongKey = server->destination(bucket, "", wrong, transport);
    EXPECT_EQ(wrongKey->availability(),
              Availability::unreachable("the storage service refused access"));
    // A HEAD's refusal carries no reason: it is asked for, so it is named as a read's is.
    try {
        wrongKey->exists(path({"object"}));
        FAIL() << "a wrong secret was accepted";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_STREQ(failure.what(), "the storage service refused the secret key");
        EXPECT_EQ(failure.trouble(), StorageServiceFailure::Trouble::refused);
    }
    try {
        wrongKey->read(path({"object"}), std::nullopt);
        FAIL() << "a wrong secret was accepted";
    } catch (const ObjectStorageFailure& failure) {
        EXPECT_EQ(failure.status(), 403);
        EXPECT_THAT(failure.text(), HasSubstr("SignatureDoesNotMatch"));
    }
    auto writer = wrongKey->openWrite(path({"object"}));
    writer->write(bytes("overwritten"));
    EXPECT_THROW(writer->commit(), ObjectStorageFailure);
    EXPECT_EQ(rightKey->read(path({"object"}), std::nullopt), bytes("content"));
}

// The server's clock an hour from this computer's: every request is refused, and each
// refusal is told as the clocks differing, a HEAD's too, whose answer carries no reason;
// never as keys the server does not take.
TEST_F(S3Server, AClockThatDiffersIsToldAsOneWhateverTheRequest) {
    const std::string bucket = place();
    auto destination = server->destination(bucket, "", S3TestServer::added, transport);
    write(*destination, path({"object"}), "content");
    if (!server->moveClock(3'600)) GTEST_SKIP() << "only the npm server's clock is moved";
    struct Restored {
        S3TestServer& server;
        ~Restored() { server.moveClock(0); }
    } restored{*server};
    const std::pair<const char*, std::function<void()>> requests[] = {
        {"exists", [&] { destination->exists(path({"object"})); }},
        {"size", [&] { destination->size(path({"object"})); }},
        {"exists, of nothing", [&] { destination->exists(path({"nothing"})); }},
        {"read", [&] { destination->read(path({"object"}), std::nullopt); }},
    };
    for (const auto& [what, request] : requests) {
        SCOPED_TRACE(what);
        try {
            request();
            ADD_FAILURE() << "answered although the clocks differ by an hour";
        } catch (const ObjectStorageFailure& failure) {
            EXPECT_EQ(failure.trouble(), StorageServiceFailure::Trouble::clock) << failure.what();
        }
    }
}

TEST_F(S3Server, KeepsAWholeRepositoryAsThePrimary) {
    const std::string bucket = place();
    testing::expectRepositoryRoundTrip(
        [&] { return server->destination(bucket, "mac/backups", S3TestServer::added, transport); });
}

// A pack cut short answers a range past its end with 416 InvalidRange, or with fewer
// bytes: once read as a server that would do better later, so that verification never
// finished and nothing was repaired.
TEST_F(S3Server, APackCutShortIsDamageThatACopyRepairs) {
    testing::expectTruncatedPacksAreDamageThatACopyRepairs(freshDestination(), freshDestination());
}

TEST_F(S3Server, AnAnswerCutOnItsWayIsNotBlamedOnTheServer) {
    const std::string bucket = place();
    const std::string endpoint = server->endpoint();
    testing::expectAShortAnswerIsNotBlamedOnTheServer(
        server->destinationIn(bucket, transport),
        std::stoi(endpoint.substr(endpoint.rfind(':') + 1)), [&](const std::string& through) {
            return std::make_shared<S3Destination>(
                DestinationID(UUID::random()),
                S3Destination::Configuration{through, bucket, "us-east-1", "mac/backups", true},
                S3TestServer::builtIn, transport);
        });
}

TEST_F(S3Server, ARefusedLockIsNamedAndLeavesNothing) {
    const std::string bucket = place();
    const std::string endpoint = server->endpoint();
    testing::expectARefusedLockIsNamedAndLeavesNothing(
        server->destinationIn(bucket, transport),
        std::stoi(endpoint.substr(endpoint.rfind(':') + 1)),
        [&](const std::string& through) {
            return std::make_shared<S3Destination>(
                DestinationID(UUID::random()),
                S3Destination::Configuration{through, bucket, "us-east-1", "mac/backups", true},
                S3TestServer::builtIn, transport);
        },
        false);
}

TEST_F(S3Server, APackCutShortWithNoCopyIsStoredAgainByTheNextBackup) {
    testing::expectTruncatedPacksAreStoredAgainByTheNextBackup(freshDestination());
}

TEST_F(S3Server, OneBadByteCostsOnlyTheFileThatHeldIt) {
    testing::expectOneBadByteCostsOnlyItsFile([&] { return freshDestination(); });
}

TEST_F(S3Server, DamageNeverOutweighsTheBytes) {
    testing::expectDamageNeverOutweighsTheBytes([&] { return freshDestination(); });
}

TEST_F(S3Server, DamageRecordsOutliveTheirObjectsAndStayFew) {
    testing::expectDamageRecordsOutliveTheirObjectsAndStayFew(
        [&] { return place(); },
        [&](const std::string& name) { return server->destinationIn(name, transport); });
}

TEST_F(S3Server, TwoWritersNeverLoseWhatTheOtherStored) {
    testing::expectTwoWritersNeverLoseWhatTheOtherStored(
        [&] { return place(); },
        [&](const std::string& name) { return server->destinationIn(name, transport); });
}

TEST_F(S3Server, DamageObjectsThatAreNoRecordArePassedOver) {
    testing::expectUnreadableDamageEntriesArePassedOver([&] { return freshDestination(); });
}

// Where the server can hold them (s3rver cannot; the WebDAV servers run the same names):
// a prefix and object names that mean something in a URL, in XML and in a signature,
// and a folder whose objects all lie two levels deeper.
TEST_F(S3Server, KeepsObjectsAndARepositoryUnderAwkwardNames) {
    if (!server->keepsAwkwardNames())
        GTEST_SKIP() << "This server cannot hold names with \"&\", \"'\" or '\"'.";
    const std::string bucket = place();
    const std::string prefix = "r&d 'q' \"x\"/" + testing::awkwardName;
    const auto destination = server->destination(bucket, prefix, S3TestServer::added, counting);
    const std::string odd = testing::awkwardName + " caf\u00e9 \u65e5\u672c";
    write(*destination, path({"packs", "ab", odd}), "odd");
    write(*destination, path({"packs", "ab", "pack"}), "0123456789");
    write(*destination, path({"deep", "er", "object"}), "deep");

    EXPECT_EQ(destination->read(path({"packs", "ab", odd}), std::nullopt), bytes("odd"));
    EXPECT_EQ(destination->size(path({"packs", "ab", odd})), 3);
    EXPECT_THAT(destination->list(RepoPath()), ElementsAre(path({"deep"}), path({"packs"})));
    EXPECT_THAT(destination->list(path({"packs", "ab"})),
                ElementsAre(path({"packs", "ab", odd}), path({"packs", "ab", "pack"})));
    destination->remove(path({"packs", "ab", odd}));
    EXPECT_FALSE(destination->exists(path({"packs", "ab", odd})));

    // Pages that end on awkward names: the token for the next page may carry them.
    std::vector<RepoPath> many;
    for (int index = 0; index < 1010; ++index)
        many.push_back(path({"many", testing::awkwardName + " " + std::to_string(index)}));
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> writers;
    for (int thread = 0; thread < 8; ++thread) {
        writers.emplace_back([&] {
            for (std::size_t index; (index = next++) < many.size();)
                write(*destination, many[index], "x");
        });
    }
    for (auto& writer : writers)
        writer.join();
    std::set<std::string> written, listed;
    for (const RepoPath& entry : many)
        written.insert(entry.description());
    counting->reset();
    for (const RepoPath& entry : destination->list(path({"many"})))
        listed.insert(entry.description());
    EXPECT_EQ(listed, written);
    EXPECT_GE(counting->count("GET"), 2) << "the listing fit on one page";

    testing::expectRepositoryRoundTrip([&] {
        return server->destination(bucket, prefix + "/repository", S3TestServer::added, transport);
    });
}

// Passes every request on, and gives PUT answers an ETag that is no object's MD5: a
// server whose tags mean something else.
class ForeignTagTransport final : public S3Transport {
public:
    explicit ForeignTagTransport(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        S3Response answer = inner_->send(method, url, headers, body, bodyLimit);
        if (method == "PUT") answer.headers["etag"] = "\"0123456789abcdef0123456789abcdef\"";
        return answer;
    }

private:
    std::shared_ptr<S3Transport> inner_;
};

// A backup into a fresh repository: its packs are checked by the tags of the answers
// to their PUTs where those confirm the bytes sent, and read back where they do not;
// either way the repository verifies deeply afterwards.
TEST_F(S3Server, ChecksPacksByTheirTagsAndReadsBackOnlyWhereTheTagsDoNotServe) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    std::string large(3 * 1024 * 1024, '\0');
    std::mt19937_64 random(65);
    for (char& byte : large)
        byte = static_cast<char>(random());
    writeFile(source + "/large.bin", large);
    writeFile(source + "/small.txt", "small\n");

    for (const bool tagsServe : {true, false}) {
        SCOPED_TRACE(tagsServe ? "tags of the objects' MD5" : "tags of another kind");
        const std::shared_ptr<S3Transport> through =
            tagsServe ? std::shared_ptr<S3Transport>(counting)
                      : std::make_shared<ForeignTagTransport>(counting);
        const auto destination = freshDestination(through);

        auto staging = destination->openStaging();
        staging->write(bytes("staged bytes"));
        staging->commitAs(path({"staged"}));
        EXPECT_EQ(staging->storedAsWritten(), tagsServe);
        // A copy's check: by the tag where it serves, by the caller otherwise.
        const auto copied = bytes("copied pack");
        const SHA256::Digest digest = SHA256::hash(copied);
        SHA256::Digest otherDigest = digest;
        otherDigest[0] ^= 1;
        EXPECT_EQ(destination->writeChecked(path({"copied"}), copied, digest),
                  tagsServe ? StoredCheck::matches : StoredCheck::notChecked);
        EXPECT_EQ(destination->writeChecked(path({"copied"}), copied, otherDigest),
                  tagsServe ? StoredCheck::differs : StoredCheck::notChecked);

        const Date now(800'000'000);
        auto repository = Repository::create(destination, testKeys(), DeviceID(DeviceID::Bytes{7}),
                                             "1.0", std::nullopt, 2, now);
        counting->reset();
        RepositoryBackupTarget target(*repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt);
        EXPECT_GT(counting->count("PUT", "/packs/"), 0);
        if (tagsServe) {
            EXPECT_EQ(counting->count("GET", "/packs/"), 0);
        } else {
            EXPECT_GE(counting->count("GET", "/packs/"), counting->count("PUT", "/packs/"));
        }
        EXPECT_TRUE(RepositoryDamage::verify(*repository, Verification::Depth::deep(), now)
                        .isFullyVerified());
    }
}

// Once armed, spoils the first PUT whose address holds `piece`: answers it with `status` without
// passing it on, or, with no status, passes it on and loses the connection before the
// answer, so that the file is stored though its writer never hears so.
class OneBadWrite final : public S3Transport {
public:
    OneBadWrite(std::shared_ptr<S3Transport> inner, std::string piece, std::optional<int> status)
        : inner_(std::move(inner)), piece_(std::move(piece)), status_(status) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        const bool spoiled = armed && method == "PUT" && url.find(piece_) != std::string::npos &&
                             !spoiledOne_.exchange(true);
        if (spoiled && status_) return S3Response(*status_, {}, {});
        S3Response answer = inner_->send(method, url, headers, body, bodyLimit);
        if (spoiled)
            throw TransportError(TransportError::Kind::connectionLost, "reset by the test");
        return answer;
    }

    bool spoiledOne() const { return spoiledOne_; }
    std::atomic<bool> armed{false};

private:
    std::shared_ptr<S3Transport> inner_;
    std::string piece_;
    std::optional<int> status_;
    std::atomic<bool> spoiledOne_{false};
};

// One 500, 503 or lost answer on an index file, a snapshot record or the head once
// failed a backup after every pack had been stored. Each is sent again (the head only
// after a look at what is stored, so that another writer's head is never rolled back)
// and the backup ends listed, whole and restorable.
TEST_F(S3Server, ABackupOutlastsOneBadAnswerToAnyOfItsWrites) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    writeFile(source + "/a.txt", "first file\n");
    writeFile(source + "/b.txt", std::string(200'000, 'b'));
    const struct {
        const char* name;
        std::string piece;
        std::optional<int> status;
    } cases[] = {
        {"500 to the index file", "/index/", 500},
        {"503 to the snapshot record", "/snapshots/", 503},
        {"500 to the head", "/refs/head", 500},
        {"the head stored, its answer lost", "/refs/head", std::nullopt},
        {"the index file stored, its answer lost", "/index/", std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string bucket = place();
        auto spoiling = std::make_shared<OneBadWrite>(transport, item.piece, item.status);
        RetryPolicy quick;
        quick.wait = [](std::chrono::milliseconds) {};
        const auto destination = std::make_shared<S3Destination>(
            DestinationID(UUID::random()),
            S3Destination::Configuration{server->endpoint(), bucket, "us-east-1", "repo", true},
            S3TestServer::builtIn, spoiling, [] { return Clock::system().now(); }, quick);
        const Date now(800'000'000);
        const DeviceID device(DeviceID::Bytes{7});
        auto repository =
            Repository::create(destination, testKeys(), device, "1.0", std::nullopt, 2, now);
        spoiling->armed = true;
        RepositoryBackupTarget target(*repository);
        std::optional<SnapshotID> made;
        try {
            made = BackupCoordinator(ReconciliationPolicy::standard)
                       .run(source, SnapshotSource::Kind::folder, target, "Test Computer",
                            std::nullopt)
                       .snapshotID;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the backup failed: " << error.what();
            continue;
        }
        const SnapshotID snapshot = *made;
        EXPECT_TRUE(spoiling->spoiledOne());
        repository.reset();

        const auto reopened = Repository::open(destination, testKeys(), device, "1.0", std::nullopt,
                                               Repository::Access::readOnly);
        EXPECT_THAT(reopened.repository->snapshotIDs(), ElementsAre(snapshot));
        EXPECT_TRUE(RepositoryDamage::verify(*reopened.repository, Verification::Depth::deep(), now)
                        .isFullyVerified());
        const std::string restored = folder / ("restored " + bucket);
        EXPECT_TRUE(RestoreCoordinator()
                        .restore(snapshot, *reopened.repository, restored, {})
                        .isComplete());
        testing::expectSameItems(source, restored, {"/a.txt", "/b.txt"});
    }
}

// A pack whose upload the server acknowledged with the right tag and then did not keep
// (or kept cut short) once gave a backup that reported success and could not be
// restored. Its folder is listed before the snapshot is recorded: the backup fails with
// a sentence, records nothing, and the next backup stores that pack's chunks again. That
// next backup once failed with the same sentence, and every one after it, until the
// repository was opened again: it runs on the same open repository here.
TEST_F(S3Server, AnUploadAcknowledgedAndLostFailsTheBackupAndIsStoredAgainNextTime) {
    testing::expectALostUploadFailsOnlyItsOwnBackup(
        [&](std::shared_ptr<S3Transport> through) {
            return server->destination(place(), "repo", S3TestServer::added, std::move(through));
        },
        transport, true);
}

// Passes every request on, but answers the listings of chosen folders (their list
// prefixes, as sent) with a page of its own, and counts the listings asked for.
class JunkListings final : public S3Transport {
public:
    explicit JunkListings(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        if (method == "GET" && url.find("list-type=2") != std::string::npos) {
            ++listings;
            const auto at = url.find("prefix=");
            const std::string prefix = url.substr(at + 7, url.find('&', at) - at - 7);
            if (const auto page = pages.find(prefix); page != pages.end())
                return S3Response(
                    200, {}, std::vector<std::uint8_t>(page->second.begin(), page->second.end()));
        }
        return inner_->send(method, url, headers, body, bodyLimit);
    }

    // List prefix, percent-encoded as sent, to the page answered.
    std::map<std::string, std::string> pages;
    std::atomic<int> listings{0};

private:
    std::shared_ptr<S3Transport> inner_;
};

// A listing of names no repository writes (a document expanding entities of its own,
// garbage keys, thousands of junk folders) once passed for the repository's files: the
// opening built an empty index, verification called snapshots damaged and restore
// failed, or every junk folder was listed in turn for many minutes. Only names of the
// layout's shapes count now: a listing of nothing else fails the opening with its own
// sentence, junk beside the real files is passed over, and nothing is called damaged.
TEST_F(S3Server, ListingsOfNamesNoRepositoryWritesAreNeitherFilesNorDamage) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    writeFile(source + "/a.txt", "listed or not\n");
    const std::string bucket = place();
    const auto destination = [&](std::shared_ptr<S3Transport> through) {
        return server->destination(bucket, "repo", S3TestServer::builtIn, std::move(through));
    };
    const DeviceID device(DeviceID::Bytes{7});
    const Date now(800'000'000);
    {
        auto repository = Repository::create(destination(transport), testKeys(), device, "1.0",
                                             std::nullopt, 2, now);
        RepositoryBackupTarget target(*repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt);
    }
    const std::string entityBomb =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c SYSTEM \"file:///etc/passwd\">]>"
        "<ListBucketResult><Prefix>repo/index/</Prefix><Contents><Key>repo/index/&b;</Key>"
        "</Contents><Contents><Key>repo/index/&c;.idx</Key></Contents><Contents>"
        "<Key>repo/index/0123.idx</Key></Contents></ListBucketResult>";
    std::string junkFolders = "<ListBucketResult><Prefix>repo/packs/</Prefix>";
    for (int folder = 0; folder < 5000; ++folder)
        junkFolders += "<CommonPrefixes><Prefix>repo/packs/junk" + std::to_string(folder) +
                       "/</Prefix></CommonPrefixes>";
    junkFolders += "<Contents><Key>repo/packs/garbage.pack</Key></Contents></ListBucketResult>";

    // Nothing but junk where the index files and packs are.
    auto onlyJunk = std::make_shared<JunkListings>(transport);
    onlyJunk->pages = {{"repo%2Findex%2F", entityBomb}, {"repo%2Fpacks%2F", junkFolders}};
    for (const auto access : {Repository::Access::readOnly, Repository::Access::readWrite}) {
        try {
            Repository::open(destination(onlyJunk), testKeys(), device, "1.0", std::nullopt,
                             access);
            ADD_FAILURE() << "opened on a listing of junk";
        } catch (const Repository::Error& error) {
            EXPECT_EQ(error, Repository::Error::filesNotRecognised());
        }
    }
    EXPECT_LT(onlyJunk->listings.load(), 10) << "junk folders were listed in turn";

    // The real index files, and junk folders beside the real pack folders: the junk is
    // never listed, the backup restores and verifies whole.
    auto junkBeside = std::make_shared<JunkListings>(transport);
    const auto realPacks = destination(transport)->list(path({"packs"}));
    ASSERT_FALSE(realPacks.empty());
    std::string mixed = junkFolders.substr(0, junkFolders.size() - 19);
    for (const RepoPath& real : realPacks)
        mixed += "<CommonPrefixes><Prefix>repo/packs/" + real.components().back() +
                 "/</Prefix></CommonPrefixes>";
    junkBeside->pages = {{"repo%2Fpacks%2F", mixed + "</ListBucketResult>"}};
    for (const auto access : {Repository::Access::readOnly, Repository::Access::readWrite}) {
        junkBeside->listings = 0;
        const auto opened = Repository::open(destination(junkBeside), testKeys(), device, "1.0",
                                             std::nullopt, access);
        const auto report =
            RepositoryDamage::verify(*opened.repository, Verification::Depth::deep(), now);
        EXPECT_TRUE(report.isFullyVerified());
        EXPECT_TRUE(report.damaged.empty());
        EXPECT_TRUE(report.unreadableSnapshots.empty());
        EXPECT_LT(junkBeside->listings.load(), 600) << "junk folders were listed in turn";
        const std::string restored =
            folder / ("restored " + std::to_string(static_cast<int>(access)));
        EXPECT_TRUE(
            RestoreCoordinator()
                .restore(opened.repository->snapshotIDs().at(0), *opened.repository, restored, {})
                .isComplete());
        testing::expectSameItems(source, restored, {"/a.txt"});
    }

    // A listing of pack folders that shows none of the packs: verification reads each
    // pack all the same and calls none of them missing.
    auto noPacks = std::make_shared<JunkListings>(transport);
    noPacks->pages = {{"repo%2Fpacks%2F", junkFolders}};
    const auto reader = Repository::open(destination(noPacks), testKeys(), device, "1.0",
                                         std::nullopt, Repository::Access::readOnly);
    const auto report =
        RepositoryDamage::verify(*reader.repository, Verification::Depth::deep(), now);
    EXPECT_TRUE(report.damaged.empty());
    EXPECT_TRUE(report.isFullyVerified());
}

// Passes every request on, but lists every one of the 256 pack folders, and answers
// each pack folder's listing with pages of junk, a new token on each, for `pagesEach`
// pages before it ends: each listing stays within its own bounds, and only their sum
// is endless. Counts the pages asked for; past `giveUpAt` it fails the request, so that
// an opening that lists on and on ends all the same.
class EndlessPackFolders final : public S3Transport {
public:
    explicit EndlessPackFolders(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        const std::string packs = "repo%2Fpacks%2F";
        const auto at = url.find("prefix=");
        if (method != "GET" || url.find("list-type=2") == std::string::npos ||
            at == std::string::npos)
            return inner_->send(method, url, headers, body, bodyLimit);
        const std::string prefix = url.substr(at + 7, url.find('&', at) - at - 7);
        if (prefix.rfind(packs, 0) != 0) return inner_->send(method, url, headers, body, bodyLimit);
        if (++pages > giveUpAt) throw std::runtime_error("listed on and on");
        std::string page = "<ListBucketResult>";
        if (prefix == packs) {
            for (int folder = 0; folder < 256; ++folder)
                page += "<CommonPrefixes><Prefix>repo/packs/" +
                        Hex::encode(std::vector<std::uint8_t>{static_cast<std::uint8_t>(folder)}) +
                        "/</Prefix></CommonPrefixes>";
        } else {
            const std::string folder = prefix.substr(packs.size(), 2);
            const int asked = folderPages[folder]++;
            page += "<Contents><Key>repo/packs/" + folder + "/junk" + std::to_string(asked) +
                    "</Key></Contents>";
            if (asked + 1 < pagesEach)
                page += "<NextContinuationToken>" + folder + "-" + std::to_string(asked) +
                        "</NextContinuationToken>";
        }
        page += "</ListBucketResult>";
        return S3Response(200, {}, std::vector<std::uint8_t>(page.begin(), page.end()));
    }

    int pagesEach = 4000;
    int giveUpAt = 20'000;
    std::atomic<int> pages{0};

private:
    std::shared_ptr<S3Transport> inner_;
    std::map<std::string, int> folderPages;
};

// Each listing is bounded on its own, but an opening lists the index files, the pack
// folders and each pack folder in turn: 256 folders of a few thousand pages each once
// made an opening list for hours. The whole opening now shares one listing's budget
// and ends with a sentence, not damage.
TEST_F(S3Server, AnOpeningListsNoMoreThanOneListingMay) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    writeFile(source + "/a.txt", "listed or not\n");
    const std::string bucket = place();
    const DeviceID device(DeviceID::Bytes{7});
    {
        auto repository = Repository::create(
            server->destination(bucket, "repo", S3TestServer::builtIn, transport), testKeys(),
            device, "1.0", std::nullopt, 2, Date(800'000'000));
        RepositoryBackupTarget target(*repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt);
    }
    for (const auto access : {Repository::Access::readOnly, Repository::Access::readWrite}) {
        auto endless = std::make_shared<EndlessPackFolders>(transport);
        std::string sentence = "opened";
        try {
            Repository::open(server->destination(bucket, "repo", S3TestServer::builtIn, endless),
                             testKeys(), device, "1.0", std::nullopt, access);
        } catch (const std::exception& error) {
            sentence = error.what();
        }
        EXPECT_EQ(sentence,
                  "the storage service sent something unreadable: a listing that does not end");
        EXPECT_LE(endless->pages.load(), ListingBudget::pageCap);
    }
}

// Passes every request on but a whole read's, which it answers as a server whose body
// never ends would be read: with the request's limit reached (a little of it filled)
// and the rest never taken. Notes the most each whole read was allowed to take.
class EndlessBodies final : public S3Transport {
public:
    explicit EndlessBodies(std::shared_ptr<S3Transport> inner) : inner_(std::move(inner)) {}

    S3Response send(const std::string& method, const std::string& url, const HTTPHeaders& headers,
                    std::span<const std::uint8_t> body, std::size_t bodyLimit) override {
        if (method != "GET" || headers.contains("range") ||
            url.find("list-type=") != std::string::npos)
            return inner_->send(method, url, headers, body, bodyLimit);
        {
            const std::lock_guard lock(mutex_);
            limits.push_back(bodyLimit);
        }
        S3Response answer(200, {},
                          std::vector<std::uint8_t>(std::min<std::size_t>(bodyLimit, 4096)));
        answer.cut = true;
        return answer;
    }

    std::size_t largest() {
        const std::lock_guard lock(mutex_);
        return limits.empty() ? 0 : *std::max_element(limits.begin(), limits.end());
    }

    std::vector<std::size_t> limits;

private:
    std::mutex mutex_;
    std::shared_ptr<S3Transport> inner_;
};

// Every whole read once allowed 1 GiB, even of a file of a few hundred bytes whose size
// its HEAD had given, and several ran at once: an opening against a server whose bodies
// never end took gigabytes. Each read now takes no more than the size announced, and
// the opening fails with a sentence that blames the server, not the backup.
TEST_F(S3Server, AWholeReadTakesNoMoreThanTheFileHolds) {
    TemporaryFolder folder;
    const std::string source = folder / "source";
    std::filesystem::create_directories(source);
    writeFile(source + "/a.txt", "small\n");
    const std::string bucket = place();
    const auto destination = [&](std::shared_ptr<S3Transport> through) {
        return server->destination(bucket, "repo", S3TestServer::builtIn, std::move(through));
    };
    const DeviceID device(DeviceID::Bytes{7});
    {
        auto repository = Repository::create(destination(transport), testKeys(), device, "1.0",
                                             std::nullopt, 2, Date(800'000'000));
        RepositoryBackupTarget target(*repository);
        BackupCoordinator(ReconciliationPolicy::standard)
            .run(source, SnapshotSource::Kind::folder, target, "Test Computer", std::nullopt);
    }
    const auto stored = destination(transport);
    const std::int64_t largestFile = std::max(
        {*stored->size(RepositoryLayout::configFile()), *stored->size(RepositoryLayout::head())});
    for (const auto access : {Repository::Access::readOnly, Repository::Access::readWrite}) {
        auto endless = std::make_shared<EndlessBodies>(transport);
        try {
            Repository::open(destination(endless), testKeys(), device, "1.0", std::nullopt, access);
            ADD_FAILURE() << "opened on bodies that never end";
        } catch (const StorageServiceFailure& failure) {
            EXPECT_THAT(failure.what(), HasSubstr("bytes and received more"));
        }
        ASSERT_FALSE(endless->limits.empty());
        EXPECT_LE(endless->largest(), static_cast<std::size_t>(largestFile));
    }
}

TEST(S3ServerOverHTTPS, TrustsOnlyTheInjectedAuthorityForTheCertifiedAddress) {
    testing::TestCertificates certificates;
    if (!certificates.problem().empty()) GTEST_SKIP() << certificates.problem();
    S3TestServer server(
        std::pair{certificates.serverKeyFile(), certificates.serverCertificateFile()});
    if (!server.problem().empty()) GTEST_SKIP() << server.problem();

    CurlTransport::Options trusting;
    trusting.certificateAuthorities = certificates.authorityFile();
    auto transport = std::make_shared<CurlTransport>(trusting);
    server.makePlace("secure", transport);
    auto destination = server.destination("secure", "", S3TestServer::builtIn, transport);
    write(*destination, path({"object"}), "over TLS");
    EXPECT_EQ(destination->read(path({"object"}), std::nullopt), bytes("over TLS"));

    const auto refusedWith = [&](const std::shared_ptr<S3Transport>& through,
                                 const std::string& endpoint) {
        S3Destination refusing(DestinationID(UUID::random()),
                               {endpoint, "secure", "us-east-1", "", true}, S3TestServer::builtIn,
                               through);
        try {
            refusing.exists(path({"object"}));
        } catch (const TransportError& error) {
            return error.kind() == TransportError::Kind::secureConnection;
        }
        return false;
    };
    EXPECT_TRUE(refusedWith(std::make_shared<CurlTransport>(), server.endpoint()))
        << "a certificate from an authority the system does not trust was accepted";
    std::string byName = server.endpoint();
    byName.replace(byName.find("127.0.0.1"), 9, "localhost");
    EXPECT_TRUE(refusedWith(transport, byName))
        << "a certificate for another host name was accepted";
}

}  // namespace
}  // namespace tandrel::s3ServerTests
