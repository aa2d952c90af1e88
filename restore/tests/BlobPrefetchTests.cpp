// Fetching ahead of a restore's writes: order, the bound on what is held, and what
// happens to blobs the walk passes over or did not announce.

#include "restore/BlobPrefetch.hpp"
#include "restore/tests/FakeRestoreSource.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tandrel {
namespace {

using restore_detail::BlobPrefetch;
using testing::FakeRestoreSource;

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(BlobPrefetch, HandsOutBlobsInOrderAndStartsNoMoreThanItsWindow) {
    FakeRestoreSource source;
    std::vector<BlobID> blobs;
    for (int i = 0; i < 10; ++i) blobs.push_back(source.put("blob " + std::to_string(i)));
    {
        BlobPrefetch prefetch(source, 4, 2);
        for (const auto& blob : blobs) prefetch.expect(blob);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(text(prefetch.take(blobs[i])), "blob " + std::to_string(i));
    }
    // Three taken, and two more fetched ahead of the next take.
    EXPECT_EQ(source.reads, 5);
}

TEST(BlobPrefetch, DropsWhatIsPassedOverAndFetchesTheUnexpectedOnDemand) {
    FakeRestoreSource source;
    const auto a = source.put("a"), b = source.put("b"), c = source.put("c"), d = source.put("d");
    source.damage(b);
    source.damage(d);
    {
        BlobPrefetch prefetch(source, 2, 8);
        for (const auto& blob : {a, b, c, d}) prefetch.expect(blob);
        EXPECT_EQ(text(prefetch.take(c)), "c");
        EXPECT_EQ(text(prefetch.take(a)), "a");
        EXPECT_THROW(prefetch.take(b), std::runtime_error);
        try {
            prefetch.take(d);
            ADD_FAILURE() << "a damaged blob was handed out";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "The pack holding this data is damaged.");
        }
    }
    // Each announced blob once, and the two passed over again when they were asked for.
    EXPECT_EQ(source.reads, 6);
}

}  // namespace
}  // namespace tandrel
