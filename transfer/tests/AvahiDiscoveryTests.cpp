// The real discovery service: a receiving computer advertised through avahi-daemon is
// found by its name, resolved and paired with, inside a private network with a daemon
// of its own, so nothing reaches a real network. Where no such network can be made the
// test is skipped, saying why.

#include "transfer/AvahiDiscovery.hpp"
#include "transfer/testing/PrivateNetwork.hpp"
#include "transfer/tests/TestBytes.hpp"
#include "transfer/tests/TransferFixture.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace tandrel::avahiDiscoveryTests {
namespace {

using namespace std::chrono_literals;
using testing::counting;
namespace PrivateNetwork = testing::PrivateNetwork;
using Kind = PairingDesk::Device::Kind;

TEST(AvahiDiscovery, FindsAndPairsWithAComputerInAPrivateNetwork) {
    if (PrivateNetwork::insideFolder()) GTEST_SKIP() << "this is the run inside the namespace";
    if (const auto why = PrivateNetwork::whyNot()) GTEST_SKIP() << *why;
    const auto inside = PrivateNetwork::runInside("AvahiDiscovery.InsideAPrivateNetwork");
    EXPECT_TRUE(inside.succeeded()) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
    EXPECT_EQ(inside.output.find("SKIPPED"), std::string::npos) << inside.output;
}

TEST(AvahiDiscovery, InsideAPrivateNetwork) {
    const auto folder = PrivateNetwork::insideFolder();
    if (!folder) GTEST_SKIP() << "runs only inside the namespace that the test above makes";
    PrivateNetwork::PrivateAvahi avahi(*folder);
    ASSERT_EQ(avahi.problem(), "");
    const auto discovery = avahi.discovery();

    TemporaryFolder storage;
    TransferServer::Options options;
    options.listenAddress = asio::ip::address_v4::loopback();
    options.discovery = discovery;
    TransferServer server({}, options, [&](const PairingDesk::Device& device) {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), storage / device.id(),
            std::nullopt, LocalFolderDestination::Preparation::preparing);
    });
    server.start("Namespace Mac \u00e9");
    server.offerPairing("ABCDEF", Date::repositoryNow());

    TransferClient client(discovery);
    const auto found = PairedComputer::find("Namespace Mac \u00e9", client, 1min);
    ASSERT_TRUE(found) << "the advertised computer was not found";
    EXPECT_EQ(found->endpoint.type, TransferServer::serviceType);
    const auto paired = client.pair(*found, "ABCDEF", "Namespace Laptop", Kind::mac);
    const auto remote = TransferClient::destination(paired.link);
    auto writer = remote->openWrite(testing::repoPath({"hello"}));
    writer->write(counting(1000));
    writer->commit();
    EXPECT_EQ(remote->read(testing::repoPath({"hello"}), std::nullopt), counting(1000));
    paired.link->close();

    // Once it stops advertising it is no longer found: a search may still see it until
    // the daemon has told the browsers, which a loaded machine can delay, but not for a
    // minute.
    server.stop();
    const auto giveUp = std::chrono::steady_clock::now() + 1min;
    bool stillFound = true;
    while (stillFound && std::chrono::steady_clock::now() < giveUp)
        stillFound = PairedComputer::find("Namespace Mac \u00e9", client, 2s).has_value();
    EXPECT_FALSE(stillFound);
}

}  // namespace
}  // namespace tandrel::avahiDiscoveryTests
