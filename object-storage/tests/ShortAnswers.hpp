#pragma once
// A proxy that sent each partial answer 16 bytes short once made a restore say that the
// server holds less of a piece than was stored and that waiting will not bring the rest
// back, though the server held every piece whole and a restore without the proxy brought
// everything back. A short answer says what is known: the answer was shorter than the
// piece. Only the server's own listing may say that it holds less.

#include "object-storage/tests/CuttingProxy.hpp"
#include "object-storage/tests/TruncatedPacks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tandrel::testing {

// `direct` reaches a fresh place on the server; `throughProxy` makes a destination of
// the same place reached through the given endpoint.
inline void expectAShortAnswerIsNotBlamedOnTheServer(
    std::shared_ptr<Destination> direct, int serverPort,
    const std::function<std::shared_ptr<Destination>(const std::string& endpoint)>& throughProxy) {
    CutRepository backups(direct);
    const SnapshotID snapshot = backups.backUp();

    CuttingProxy proxy(serverPort, 16);
    const auto cutOnItsWay =
        ::testing::AllOf(::testing::HasSubstr("The server's answer was shorter than the piece"),
                         ::testing::Not(::testing::HasSubstr("holds less of it")),
                         ::testing::Not(::testing::HasSubstr("waiting will not bring")));
    const auto reader =
        Repository::open(throughProxy(proxy.endpoint()), testKeys(), DeviceID(DeviceID::Bytes{7}),
                         "1.0", std::nullopt, Repository::Access::readOnly)
            .repository;
    try {
        const auto result =
            RestoreCoordinator().restore(snapshot, *reader, backups.folder / "through-proxy", {});
        EXPECT_FALSE(result.isComplete());
        for (const auto& failure : result.failures)
            EXPECT_THAT(failure.reason, cutOnItsWay) << failure.path;
    } catch (const std::exception& error) {
        EXPECT_THAT(RepositoryPresentation::sentence(error), cutOnItsWay);
    }
    EXPECT_GT(proxy.answersCut(), 0);

    // The server holds every piece whole: without the proxy everything comes back.
    const auto result =
        RestoreCoordinator().restore(snapshot, *backups.repository, backups.folder / "direct", {});
    EXPECT_TRUE(result.isComplete());
    expectSameItems(backups.source, backups.folder / "direct",
                    {"/noise.bin", "/deep", "/deep/text.txt"});
}

}  // namespace tandrel::testing
