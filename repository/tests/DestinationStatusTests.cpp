/*
 * Checks the value that tells how a backup copy stands and the error for a location that holds
 * another repository. A status comes from a named factory and is judged by its attention flag, its
 * equality and the repository it carries. The error is checked through both of its repository IDs
 * and the exact sentence a reader sees.
 */
#include <gtest/gtest.h>

#include "platform/text/TextLocale.hpp"
#include "repository/replicate/DestinationStatus.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/tests/RepositoryTestSupport.hpp"

namespace tandrel::destinationStatusTests {
namespace {

// Different bytes give unequal IDs, which the comparisons below rely on.
RepositoryID repositoryOf(std::uint8_t byte) {
    return testing::filledID<RepositoryID>(byte);
}

TEST(DestinationStatus, OnlyACurrentCopyNeedsNoAttention) {
    EXPECT_FALSE(DestinationStatus::current(3, std::nullopt).needsAttention());
    // Zero counts do not soften a case: behind(0, 0, std::nullopt) must still ask for attention.
    // The streamed status tells which one failed.
    for (const auto& status :
         {DestinationStatus::foreign(repositoryOf(1)),
          DestinationStatus::behind(0, 0, std::nullopt), DestinationStatus::ahead(1),
          DestinationStatus::notReachable("not connected"),
          DestinationStatus::unreadable("It cannot be read."), DestinationStatus::empty()})
        EXPECT_TRUE(status.needsAttention()) << status;
}

TEST(DestinationStatus, EqualOnlyWithTheSameCaseAndPayload) {
    EXPECT_EQ(DestinationStatus::behind(2, 10, Date(5)), DestinationStatus::behind(2, 10, Date(5)));
    EXPECT_NE(DestinationStatus::behind(2, 10, Date(5)),
              DestinationStatus::behind(2, 10, std::nullopt));
    // The payload is the number 1 on both sides, so the case alone has to make them unequal.
    EXPECT_NE(DestinationStatus::current(1, std::nullopt), DestinationStatus::ahead(1));
    EXPECT_NE(DestinationStatus::foreign(repositoryOf(1)),
              DestinationStatus::foreign(repositoryOf(2)));
    EXPECT_EQ(DestinationStatus::foreign(repositoryOf(1)).found(), repositoryOf(1));
}

TEST(ReplicatorError, AForeignRepositoryReadsAsOneSentence) {
    // what() is compared word for word below, so the language is pinned until the end of this
    // test.
    text::ScopedLocale locale{"en_US"};
    const auto error = Replicator::Error::foreignRepository(repositoryOf(1), repositoryOf(2));
    EXPECT_EQ(error.expected(), repositoryOf(1));
    EXPECT_EQ(error.found(), repositoryOf(2));
    EXPECT_STREQ(error.what(),
                 "That location already holds a DIFFERENT Tandrel backup. Copying into it would "
                 "mix two backups "
                 "together, so nothing was written. Choose an empty folder, or a location that "
                 "already holds "
                 "this same backup.");
}

}  // namespace
}  // namespace tandrel::destinationStatusTests
