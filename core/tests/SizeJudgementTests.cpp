/*
 * Tests three judgements about sizes: whether the free disk space suffices for a backup, whether a
 * source looks suspiciously empty compared with the last backup, and how the space saved is
 * described. The first two return a verdict that carries its numbers or path, and the sentence is
 * made from the verdict afterwards. The tables probe both sides of each limit, and extreme
 * integers check that the arithmetic does not overflow.
 */
#include <gtest/gtest.h>

#include "core/model/DiskSpace.hpp"
#include "core/model/StorageFootprint.hpp"
#include "core/policy/EmptyBackupCheck.hpp"
#include "platform/text/TextLocale.hpp"

namespace tandrel::sizeJudgementTests {
namespace {

constexpr std::int64_t GiB = 1024LL * 1024 * 1024;

class SizeJudgementTest : public ::testing::Test {
protected:
    // The expected sentences depend on it for forms such as "1.25 GB" and "1,200 files".
    text::ScopedLocale locale{"en_US"};
};

TEST_F(SizeJudgementTest, DiskSpaceVerdicts) {
    using Verdict = DiskSpace::Verdict;
    const std::int64_t estimate = 10 * GiB;
    // With an estimate of 10 GiB, one byte less is not enough, exactly 10 GiB is tight, and 12 GiB
    // is fine. The margin is thus 2 GiB, and reaching it exactly already counts as fine.
    const struct {
        std::optional<std::int64_t> free;
        Verdict expected;
    } cases[] = {
        {std::nullopt, Verdict::unknown()},
        {10 * GiB - 1, Verdict::notEnough(10 * GiB - 1, estimate)},
        {10 * GiB, Verdict::tight(10 * GiB, estimate)},
        {12 * GiB - 1, Verdict::tight(12 * GiB - 1, estimate)},
        {12 * GiB, Verdict::fine(12 * GiB)},
    };
    for (const auto& c : cases) {
        const Verdict verdict = DiskSpace::check(c.free, estimate);
        EXPECT_EQ(verdict, c.expected) << c.free.value_or(-1);
        // An unknown amount of free space does not block the backup; only a measured shortage
        // does.
        EXPECT_EQ(verdict.canProceed(), verdict.kind() != Verdict::Kind::notEnough);
    }
    EXPECT_EQ(DiskSpace::check(std::nullopt, INT64_MAX), Verdict::unknown());
    EXPECT_FALSE(Verdict::unknown().sentence());
    EXPECT_FALSE(Verdict::fine(12 * GiB).sentence());
}

TEST_F(SizeJudgementTest, DiskSpaceNearTheLimitsDoesNotOverflow) {
    using Kind = DiskSpace::Verdict::Kind;
    // Subtracting the estimate from the free space would overflow here, so the two have to be
    // compared before any subtraction.
    EXPECT_EQ(DiskSpace::check(INT64_MIN, INT64_MAX).kind(), Kind::notEnough);
    // Adding the margin to the estimate would overflow. Nothing is left over, so the verdict is
    // tight.
    EXPECT_EQ(DiskSpace::check(INT64_MAX, INT64_MAX).kind(), Kind::tight);
    // Exactly the margin is left over, which is fine; raising the estimate by one byte, as the
    // next check does, makes it tight.
    EXPECT_EQ(DiskSpace::check(INT64_MAX, INT64_MAX - DiskSpace::headroom).kind(), Kind::fine);
    EXPECT_EQ(DiskSpace::check(INT64_MAX, INT64_MAX - DiskSpace::headroom + 1).kind(), Kind::tight);
    // A negative estimate is smaller than no free space at all, and taking it away from zero would
    // overflow.
    EXPECT_EQ(DiskSpace::check(0, INT64_MIN).kind(), Kind::fine);
}

TEST_F(SizeJudgementTest, DiskSpaceSentences) {
    // The free space comes first and the need second, the reverse of the order in the sentence.
    // Units are decimal here, so 1,250,000,000 bytes read as 1.25 GB.
    EXPECT_EQ(DiskSpace::Verdict::tight(2'500'000'000, 1'250'000'000).sentence(),
              "This backup needs about 1.25 GB and there is 2.5 GB free. It will fit, but not much "
              "else will.");
    // A negative amount of free space is worded as nothing free instead of being printed.
    EXPECT_EQ(DiskSpace::Verdict::notEnough(-5, 1000).sentence(),
              "This backup needs about 1 KB and there is nothing free. Nothing has been changed. "
              "Free some space, or choose somewhere with more room.");
}

TEST_F(SizeJudgementTest, EmptyBackupVerdicts) {
    using Verdict = EmptyBackupCheck::Verdict;
    // A missing source is decided first, even when the counts agree. After that a backup goes
    // ahead if there is no earlier count or it was below 50. From 50 on, a tenth or less of the
    // earlier count is suspicious: 5 of 50 is refused and 6 passes, 10 of 100 is refused and 11
    // passes. The largest unsigned count would turn into -1 if read as signed and slip under the
    // 50.
    const struct {
        std::optional<std::uint64_t> previous;
        std::uint64_t current;
        bool exists;
        Verdict expected;
    } cases[] = {
        {std::nullopt, 0, false, Verdict::sourceMissing("/Volumes/Photos")},
        {1000, 1000, false, Verdict::sourceMissing("/Volumes/Photos")},
        {std::nullopt, 0, true, Verdict::proceed()},
        {49, 0, true, Verdict::proceed()},
        {50, 5, true, Verdict::suspiciouslyEmpty(50, 5)},
        {50, 6, true, Verdict::proceed()},
        {100, 10, true, Verdict::suspiciouslyEmpty(100, 10)},
        {100, 11, true, Verdict::proceed()},
        {100, 5000, true, Verdict::proceed()},
        {UINT64_MAX, 0, true, Verdict::suspiciouslyEmpty(UINT64_MAX, 0)},
    };
    for (const auto& c : cases) {
        const Verdict verdict =
            EmptyBackupCheck::look(c.previous, c.current, c.exists, "/Volumes/Photos");
        EXPECT_EQ(verdict, c.expected) << c.previous.value_or(0) << " -> " << c.current;
        EXPECT_EQ(verdict.shouldRefuse(), c.expected.kind() != Verdict::Kind::proceed);
    }
}

TEST_F(SizeJudgementTest, EmptyBackupSentences) {
    using Verdict = EmptyBackupCheck::Verdict;
    EXPECT_EQ(Verdict::suspiciouslyEmpty(1200, 1).sentence("Pictures"),
              "Pictures has 1 file in it, and had 1,200 files at the last backup. Nothing was "
              "changed. If a drive is not connected, connect it. If you meant to empty it, back up "
              "again and this will be accepted.");
    EXPECT_EQ(Verdict::suspiciouslyEmpty(1200, 1).shortReason("Pictures"),
              "Pictures looks empty, so nothing was recorded.");
    // The long sentence names the path kept in the verdict and ignores the name passed in, while
    // the short reason uses that name.
    const Verdict missing = Verdict::sourceMissing("/Volumes/Photos");
    EXPECT_EQ(missing.sentence("Photos drive"),
              "/Volumes/Photos is not there, so nothing was backed up from it and nothing in your "
              "backup was changed. This is usually a drive that is not connected.");
    EXPECT_EQ(missing.shortReason("Photos drive"),
              "Photos drive is not there, so nothing was recorded.");
    // Going ahead needs no explanation, so both texts are absent; callers must check before using
    // them.
    EXPECT_FALSE(Verdict::proceed().sentence("Pictures"));
    EXPECT_FALSE(Verdict::proceed().shortReason("Pictures"));
}

TEST_F(SizeJudgementTest, FootprintSentences) {
    const std::string longTail =
        " of files, because the same thing is stored once and what compresses is compressed.";
    // Stored bytes come first, logical bytes second. If either is zero or negative there is no
    // sentence. A saving of 4 in 100 is not mentioned while 5 in 100 is, and a backup that takes
    // more room than its files just states its size.
    const struct {
        StorageFootprint footprint;
        std::optional<std::string> expected;
    } cases[] = {
        {{0, 0}, std::nullopt},
        {{1000, 0}, std::nullopt},
        {{0, 1000}, std::nullopt},
        {{-1, 1000}, std::nullopt},
        {{96'000'000, 100'000'000}, "96 MB on disk."},
        {{95'000'000, 100'000'000}, "95 MB on disk, holding 100 MB" + longTail},
        {{1'250'000'000, 1'000'000'000}, "1.25 GB on disk."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.footprint.sentence(), c.expected)
            << c.footprint.storedBytes << "/" << c.footprint.logicalBytes;
    }
}

}  // namespace
}  // namespace tandrel::sizeJudgementTests
