// The WebDAV destination against every standard server we can run here: Apache's
// mod_dav, lighttpd's mod_webdav, nginx's dav with dav-ext and rclone's WebDAV server.
// Each escapes names, makes collections and lists folders its own way; on each, files
// in a folder with awkward names behave as the destination contract says and a whole
// repository lives through backups, verification, restore and prune.

#include "object-storage/s3/SignatureV4.hpp"
#include "object-storage/testing/LighttpdTestServer.hpp"
#include "object-storage/testing/NginxTestServer.hpp"
#include "object-storage/testing/ObjectServerTest.hpp"
#include "object-storage/testing/RcloneTestServer.hpp"
#include "object-storage/testing/WebDAVTestServer.hpp"
#include "object-storage/tests/DamageOutweighed.hpp"
#include "object-storage/tests/LockRefusals.hpp"
#include "object-storage/tests/LostPackUpload.hpp"
#include "object-storage/tests/OneBadByte.hpp"
#include "object-storage/tests/RepositoryRoundTrip.hpp"
#include "object-storage/tests/ShortAnswers.hpp"
#include "object-storage/tests/TruncatedPacks.hpp"
#include "object-storage/tests/TwoWriters.hpp"
#include "repository/tests/SetAsideRace.hpp"

#include "object-storage/tests/TestValues.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <type_traits>
#include <vector>

namespace tandrel::webDAVServersTests {
namespace {

using testing::bytes;
using testing::path;
using testing::write;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

template <class Server>
class WebDAVServers : public testing::ObjectServerTest<Server> {
protected:
    // A folder holding "&", "'", '"' and "#" in a place of this test's own, and a
    // destination whose root it is.
    std::shared_ptr<WebDAVDestination> awkwardFolder() {
        const std::string name = "r&d 'q' \"x\" #1";
        const std::string place = this->place();
        this->server->makePlace(place + "/" + name);
        return this->server->destination(place + "/" + SignatureV4::encode(name, false) + "/",
                                         this->transport);
    }
};

struct ServerNames {
    template <class Server>
    static std::string GetName(int) {
        if (std::is_same_v<Server, testing::WebDAVTestServer>) return "Apache";
        if (std::is_same_v<Server, testing::LighttpdTestServer>) return "lighttpd";
        if (std::is_same_v<Server, testing::NginxTestServer>) return "nginx";
        return "rclone";
    }
};

using Servers = ::testing::Types<testing::WebDAVTestServer, testing::LighttpdTestServer,
                                 testing::NginxTestServer, testing::RcloneTestServer>;
TYPED_TEST_SUITE(WebDAVServers, Servers, ServerNames);

TYPED_TEST(WebDAVServers, FilesInAFolderWithAwkwardNamesBehaveAsTheContractSays) {
    const auto destination = this->awkwardFolder();
    ASSERT_EQ(destination->availability(), Availability::available());
    const std::string odd = testing::awkwardName + " caf\u00e9 \u65e5\u672c";
    write(*destination, path({"packs", "ab", "pack"}), "0123456789abcdefghij");
    write(*destination, path({"packs", "ab", odd}), "odd");
    write(*destination, path({"packs", "ab", "pack"}), "0123456789abcdefghij");
    write(*destination, path({"config"}), "settings");

    EXPECT_TRUE(destination->exists(path({"packs", "ab", "pack"})));
    EXPECT_FALSE(destination->exists(path({"packs", "ab", "never"})));
    EXPECT_EQ(destination->size(path({"packs", "ab", "pack"})), 20);
    EXPECT_EQ(destination->size(path({"never"})), std::nullopt);
    EXPECT_EQ(destination->read(path({"packs", "ab", "pack"}), ByteRange{5, 12}), bytes("56789ab"));
    EXPECT_EQ(destination->read(path({"packs", "ab", odd}), std::nullopt), bytes("odd"));
    EXPECT_THROW(destination->read(path({"never"}), std::nullopt), DestinationError);
    EXPECT_THAT(destination->list(RepoPath()), ElementsAre(path({"config"}), path({"packs"})));
    EXPECT_THAT(destination->list(path({"packs"})), ElementsAre(path({"packs", "ab"})));
    EXPECT_THAT(destination->list(path({"packs", "ab"})),
                ElementsAre(path({"packs", "ab", odd}), path({"packs", "ab", "pack"})));
    EXPECT_THAT(destination->list(path({"never"})), IsEmpty());

    // The listing states each file's length as the file has it (a folder's, as a server
    // likes: lighttpd gives the size its disk states).
    EXPECT_THAT(destination->listSized(path({"packs", "ab"})),
                ElementsAre(ListedFile{path({"packs", "ab", odd}), 3},
                            ListedFile{path({"packs", "ab", "pack"}), 20}));
    const std::vector<ListedFile> top = destination->listSized(RepoPath());
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0], (ListedFile{path({"config"}), 8}));
    EXPECT_EQ(top[1].path, path({"packs"}));

    destination->remove(path({"packs", "ab", odd}));
    destination->remove(path({"packs", "ab", odd}));
    EXPECT_THAT(destination->list(path({"packs", "ab"})),
                ElementsAre(path({"packs", "ab", "pack"})));
}

// A destination remembers which collections it made; another client may delete them
// meanwhile (here straight in the served folder), and the next file below them is
// still stored: each server refuses the PUT its own way, 409 or 404.
TYPED_TEST(WebDAVServers, AFolderDeletedByAnotherClientIsMadeAgain) {
    const std::string place = this->place();
    const auto destination = this->server->destinationIn(place, this->transport);
    write(*destination, path({"packs", "ab", "one"}), "one");
    this->server->removePlace(place + "/packs");
    const auto other = this->server->destinationIn(place, std::make_shared<CurlTransport>());
    ASSERT_FALSE(other->exists(path({"packs", "ab", "one"})));
    write(*destination, path({"packs", "ab", "two"}), "two");
    EXPECT_EQ(other->read(path({"packs", "ab", "two"}), std::nullopt), bytes("two"));
}

TYPED_TEST(WebDAVServers, KeepsAWholeRepositoryInAFolderWithAwkwardNames) {
    const auto destination = this->awkwardFolder();
    testing::expectRepositoryRoundTrip([&] { return destination; });
}

// Backups store several packs at once, often the first ones below a new folder: every
// writer then asks for the same collections in the same moment, and a server may
// refuse the one that loses the race (Apache with 403, rclone with 423). A collection
// that is there when asked again is made, whoever made it.
TYPED_TEST(WebDAVServers, WritersMakingTheSameFoldersAtOnceAllStore) {
    constexpr int rounds = 6;
    constexpr int writers = 8;
    for (int round = 0; round < rounds; ++round) {
        const std::string place = this->place();
        // A destination each, as on computers that know nothing of each other's folders.
        std::vector<std::shared_ptr<WebDAVDestination>> destinations;
        for (int i = 0; i < writers; ++i)
            destinations.push_back(
                this->server->destinationIn(place, std::make_shared<CurlTransport>()));
        std::vector<std::string> failures(writers);
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                try {
                    write(*destinations[static_cast<std::size_t>(i)],
                          path({"packs", "ab", "cd", "pack" + std::to_string(i)}),
                          "pack " + std::to_string(i));
                } catch (const std::exception& error) {
                    failures[static_cast<std::size_t>(i)] = error.what();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        for (int i = 0; i < writers; ++i) {
            EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "round " << round;
            EXPECT_TRUE(
                destinations[0]->exists(path({"packs", "ab", "cd", "pack" + std::to_string(i)})))
                << "round " << round << ", writer " << i;
        }
    }
}

// Each server answers a range past a file's end its own way (416, or what there is).
TYPED_TEST(WebDAVServers, APackCutShortIsDamageThatACopyRepairs) {
    testing::expectTruncatedPacksAreDamageThatACopyRepairs(
        this->server->destinationIn(this->place(), this->transport),
        this->server->destinationIn(this->place(), this->transport));
}

TYPED_TEST(WebDAVServers, OneBadByteCostsOnlyTheFileThatHeldIt) {
    testing::expectOneBadByteCostsOnlyItsFile(
        [&] { return this->server->destinationIn(this->place(), this->transport); });
}

TYPED_TEST(WebDAVServers, AnAnswerCutOnItsWayIsNotBlamedOnTheServer) {
    const std::string place = this->place();
    // "http://127.0.0.1:<port>/dav/<place>/": the proxy stands in for the host and port.
    const std::string url = this->server->root(place + "/");
    const std::size_t host = url.find("://") + 3;
    const std::size_t below = url.find('/', host);
    const std::size_t colon = url.find(':', host);
    const int port = std::stoi(url.substr(colon + 1, below - colon - 1));
    testing::expectAShortAnswerIsNotBlamedOnTheServer(
        this->server->destinationIn(place, this->transport), port,
        [&](const std::string& endpoint) {
            return std::make_shared<WebDAVDestination>(
                DestinationID(UUID::random()),
                WebDAVDestination::Configuration{endpoint + url.substr(below)},
                testing::WebDAVFolderServer::username, testing::WebDAVFolderServer::password,
                this->transport);
        });
}

TYPED_TEST(WebDAVServers, ARefusedLockIsNamedAndLeavesNothing) {
    const std::string place = this->place();
    const std::string url = this->server->root(place + "/");
    const std::size_t host = url.find("://") + 3;
    const std::size_t below = url.find('/', host);
    const std::size_t colon = url.find(':', host);
    testing::expectARefusedLockIsNamedAndLeavesNothing(
        this->server->destinationIn(place, this->transport),
        std::stoi(url.substr(colon + 1, below - colon - 1)),
        [&](const std::string& endpoint) {
            return std::make_shared<WebDAVDestination>(
                DestinationID(UUID::random()),
                WebDAVDestination::Configuration{endpoint + url.substr(below)},
                testing::WebDAVFolderServer::username, testing::WebDAVFolderServer::password,
                this->transport);
        },
        true);
}

TYPED_TEST(WebDAVServers, DamageNeverOutweighsTheBytes) {
    testing::expectDamageNeverOutweighsTheBytes(
        [&] { return this->server->destinationIn(this->place(), this->transport); });
}

TYPED_TEST(WebDAVServers, TwoWritersNeverLoseWhatTheOtherStored) {
    testing::expectTwoWritersNeverLoseWhatTheOtherStored([&] { return this->place(); },
                                                         [&](const std::string& name) {
                                                             return this->server->destinationIn(
                                                                 name, this->transport);
                                                         });
}

// Another client rewrites the lock's place between a look and the setting aside: what
// it wrote is never moved, and is moved once looked at itself; nothing left, nothing moves.
TYPED_TEST(WebDAVServers, ASetAsideMovesOnlyWhatWasLookedAt) {
    const auto destination = this->server->destinationIn(this->place(), this->transport);
    const RepoPath lock = path({"writing.lock"});
    const RepoPath aside = path({"writing.lock.aside"});
    write(*destination, lock, "first");
    const std::optional<EntryLook> looked = destination->look(lock);
    ASSERT_TRUE(looked);
    if (looked->identity.empty()) {
        // nginx's dav-ext states no ETag: nothing there tells a rewritten entry apart.
        EXPECT_TRUE((std::is_same_v<TypeParam, testing::NginxTestServer>));
        GTEST_SKIP() << "this server states no tag, so a setting aside there is unconditional";
    }
    write(*destination, lock, "written since");
    EXPECT_EQ(destination->setAsideAsLooked(lock, aside, *looked), SetAsideAsLooked::leftInPlace);
    EXPECT_EQ(destination->read(lock, std::nullopt), bytes("written since"));
    EXPECT_FALSE(destination->exists(aside));
    const std::optional<EntryLook> again = destination->look(lock);
    ASSERT_TRUE(again);
    EXPECT_EQ(destination->setAsideAsLooked(lock, aside, *again), SetAsideAsLooked::moved);
    EXPECT_EQ(destination->read(aside, std::nullopt), bytes("written since"));
    EXPECT_FALSE(destination->exists(lock));
    try {
        destination->setAsideAsLooked(lock, aside, *again);
        ADD_FAILURE() << "moved what is not there";
    } catch (const DestinationError& error) {
        EXPECT_EQ(error.kind(), DestinationError::Kind::notFound);
    }
}

// The set-aside race (see SetAsideRace.hpp) where a folder at the lock's place is
// watched and set aside whole, as lighttpd shows it.
TYPED_TEST(WebDAVServers, TheMoveTakesOnlyWhatWasLookedAt) {
    if (!std::is_same_v<TypeParam, testing::LighttpdTestServer>)
        GTEST_SKIP() << "only lighttpd of these servers lets a folder at the lock's place be "
                        "watched and set aside: Apache reads it as a file, nginx and rclone "
                        "do not move it";
    const std::string place = this->place();
    testing::expectTheMoveTakesOnlyWhatWasLookedAt(
        [&] { return this->server->destinationIn(place, std::make_shared<CurlTransport>()); });
}

TYPED_TEST(WebDAVServers, DamageFilesThatAreNoRecordArePassedOver) {
    testing::expectUnreadableDamageEntriesArePassedOver(
        [&] { return this->server->destinationIn(this->place(), this->transport); });
}

TYPED_TEST(WebDAVServers, DamageRecordsOutliveTheirObjectsAndStayFew) {
    testing::expectDamageRecordsOutliveTheirObjectsAndStayFew(
        [&] { return this->place(); },
        [&](const std::string& name) {
            return this->server->destinationIn(name, this->transport);
        });
}

TYPED_TEST(WebDAVServers, APackCutShortWithNoCopyIsStoredAgainByTheNextBackup) {
    testing::expectTruncatedPacksAreStoredAgainByTheNextBackup(
        this->server->destinationIn(this->place(), this->transport));
}

// A pack the server answered as stored and did not keep once failed its backup with
// "Part of the backup is missing: the piece stored as …. Run a verification to see what
// is intact.", though a verification found nothing, and every later backup on the same
// open repository failed the same way. The read-back finds it not kept: the backup
// fails saying so, and the next one stores that part again.
TYPED_TEST(WebDAVServers, AnUploadAcknowledgedAndLostFailsOnlyItsOwnBackup) {
    testing::expectALostUploadFailsOnlyItsOwnBackup(
        [&](std::shared_ptr<S3Transport> through) {
            return this->server->destinationIn(this->place(), std::move(through));
        },
        this->transport, false);
}

}  // namespace
}  // namespace tandrel::webDAVServersTests
