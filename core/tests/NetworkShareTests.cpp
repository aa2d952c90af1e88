/*
 * Checks how a mount source is sorted into a kind of network share, and the English wording about
 * shares and about backups received from other devices. Most checks run through tables of input
 * and expected result. Tests that compare wording set the en_US locale first, because the texts
 * depend on it; sorting mount sources needs none.
 */
#include "core/model/NetworkShare.hpp"
#include "core/model/ReceivedBackup.hpp"

#include "platform/text/TextLocale.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace tandrel::networkShareTests {
namespace {

using NetworkShare::Kind;

TEST(NetworkShare, ClassifiesMountSources) {
    struct Case {
        std::string source;
        std::optional<Kind> kind;
    };
    // A scheme counts in any letter case and needs only its colon, as in "sMb:share". Without a
    // scheme, two leading slashes mean SMB, and a host followed by ":/" means NFS, so
    // "nas.local:export" is nothing. The bracketed IPv6 address has colons of its own before the
    // one that matters. Device paths stay local even when they contain ":/", as
    // "/dev/mapper/nas:/x" does.
    const Case cases[] = {
        {"//nas.local/Backups", Kind::smb},
        {"//ann@nas/Family Photos", Kind::smb},
        {"smb://nas/share", Kind::smb},
        {"SMB://nas/share", Kind::smb},
        {"sMb:share", Kind::smb},
        {"afp://nas/share", Kind::afp},
        {"AFP:x", Kind::afp},
        {"nas.local:/export/backups", Kind::nfs},
        {"10.0.0.2:/srv", Kind::nfs},
        {"[fe80::1]:/srv", Kind::nfs},
        {"/dev/sdb1", std::nullopt},
        {"/dev/mapper/nas:/x", std::nullopt},
        {"/DEV/x:/y", std::nullopt},
        {"tmpfs", std::nullopt},
        {"nas.local:export", std::nullopt},
        {"/nas", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetworkShare::kind(c.source), c.kind) << c.source;
}

TEST(NetworkShare, NamesAdviceAndSlowness) {
    const text::ScopedLocale locale("en_US");
    EXPECT_EQ(Kind(Kind::smb).name(), "SMB");
    EXPECT_EQ(Kind(Kind::afp).name(), "AFP");
    EXPECT_EQ(Kind(Kind::nfs).name(), "NFS");
    EXPECT_EQ(Kind(Kind::unknown).name(), "a network share");
    // Starts with a space because the name of the kind is put directly in front, unchanged, even
    // the lower-case "a network share".
    const std::string rest =
        " works well as a backup location. Two things are worth knowing: a share that "
        "disappears mid backup leaves a partial write that Tandrel cleans up on the next run, and "
        "some servers do not really flush to disk when asked, so a power cut at the server can "
        "lose the most recent moments. Neither is a reason not to use it, and a second location "
        "elsewhere covers both.";
    EXPECT_EQ(NetworkShare::advice(Kind::smb), "SMB" + rest);
    EXPECT_EQ(NetworkShare::advice(Kind::nfs), "NFS" + rest);
    EXPECT_EQ(NetworkShare::advice(Kind::unknown), "a network share" + rest);
    EXPECT_EQ(NetworkShare::slowness(),
              "The first backup to a network share takes considerably longer than to a drive "
              "plugged in directly. Later ones only send what changed, so they are much faster.");
    // Needs both hashing and equality of Kind: the repeated smb must fall together with the first,
    // leaving two.
    const std::unordered_set<Kind> kinds{Kind::smb, Kind::nfs, Kind::smb};
    EXPECT_EQ(kinds.size(), 2u);
}

TEST(ReceivedBackup, SaysWhenTheDeviceLastSentAndWhatIsHeld) {
    const text::ScopedLocale locale("en_US");
    // A fixed present keeps the ages exact, so 59 and 60 seconds fall on either side of the first
    // minute.
    constexpr Date now(800'000'000);
    const auto ago = [&](double seconds) { return now.addingTimeInterval(-seconds); };
    struct Case {
        std::optional<Date> lastReceived;
        std::optional<std::int64_t> bytesHeld;
        std::string sentence;
    };
    // Without a last date the size is ignored. A date in the future reads as just now. An absent
    // size drops the second sentence, while zero or less says "nothing here". Sizes are decimal,
    // so 1'234'567 bytes become 1.2 MB. INT64_MIN is included because it has no positive
    // counterpart and must not be negated.
    const Case cases[] = {
        {std::nullopt, std::nullopt, "Paired, and has not sent anything yet."},
        {std::nullopt, 5'000'000, "Paired, and has not sent anything yet."},
        {ago(59), std::nullopt, "Last sent just now."},
        {ago(60), std::nullopt, "Last sent 1 minute ago."},
        {now.addingTimeInterval(3'600), std::nullopt, "Last sent just now."},
        {ago(3 * 3'600), 1'234'567, "Last sent 3 hours ago. 1.2 MB here."},
        {ago(3 * 3'600), 1, "Last sent 3 hours ago. 1 byte here."},
        {ago(59), 0, "Last sent just now. nothing here."},
        {ago(59), -4, "Last sent just now. nothing here."},
        {ago(59), INT64_MIN, "Last sent just now. nothing here."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReceivedBackup::sentence(c.lastReceived, c.bytesHeld, now), c.sentence);
    // Only the beginning is pinned, so wording after it can change without failing here.
    EXPECT_TRUE(ReceivedBackup::whatTheStoringComputerCannotDo().starts_with(
        "This computer stores these and cannot open them: the key belongs to the device that "
        "sent them."));
}

}  // namespace
}  // namespace tandrel::networkShareTests
