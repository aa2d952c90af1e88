/*
 * Restores metadata records onto real files in a temporary folder and compares both the report and
 * the file's state read back afterwards. A record is either made by hand or captured and then
 * altered, and is applied through a path or an open descriptor. The report holds one outcome per
 * attribute in a fixed order, in which flags come before the mode. Cases that depend on root or on
 * what the file system supports probe for it first and skip, or adjust what they expect. Failures
 * of single attributes are told in the report, whereas a missing path throws.
 */
#include "engine/fs/MetadataApply.hpp"
#include "engine/fs/MetadataCapture.hpp"
#include "engine/fs/RawPOSIX.hpp"
#include "engine/fs/tests/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandrel::metadataApplyTests {
namespace {

using MetadataApply::Attribute;
using MetadataApply::Outcome;
using testing::TemporaryFolder;
using testing::writeFile;
using Kind = Outcome::Kind;

// Compared as a whole against the ownership outcome, so a change of wording there must be made
// here too.
const std::string rootText = "ownership restore requires root; this process is not running as root";

// A plain record for a restored file: owned by this process, nothing optional.
FileMetadata plainRecord(std::uint32_t mode = 0640) {
    // With the process's own effective ids, the ownership step can succeed without root, so a test
    // that wants it to fail must set other ids itself.
    FileMetadata metadata;
    metadata.mode = mode;
    metadata.uid = ::geteuid();
    metadata.gid = ::getegid();
    metadata.modificationTime = {1700000000, 123456789};
    metadata.accessTime = FileMetadata::Timestamp{1600000000, 5};
    return metadata;
}

// Drops the texts and keeps the order of the report, so that a whole run can be compared as one
// list.
std::vector<Kind> kinds(const MetadataApply::Report& report) {
    std::vector<Kind> result;
    for (const auto& entry : report.outcomes)
        result.push_back(entry.outcome.kind());
    return result;
}

class OpenFile {
public:
    // Read-only access is enough here: changing the mode, owner or times through a descriptor
    // depends on who owns the file, not on how it was opened.
    explicit OpenFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~OpenFile() { ::close(fd_); }
    int get() const { return fd_; }

private:
    int fd_;
};

TEST(MetadataApply, AttributesHaveTheirTextsAndOrder) {
    // The list follows the order of allAttributes, so index i ties a text to its attribute in both
    // directions. Moving an attribute breaks this test even when its text stays the same.
    const char* texts[] = {"ownership",    "extendedAttributes", "acl", "modificationTime",
                           "creationTime", "bsdFlags",           "mode"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(MetadataApply::text(MetadataApply::allAttributes[i]), texts[i]);
        EXPECT_EQ(MetadataApply::attribute(texts[i]), MetadataApply::allAttributes[i]);
    }
    EXPECT_EQ(MetadataApply::attribute("owner"), std::nullopt);
}

TEST(MetadataApply, APlainRecordAppliesWhatItHasAndNothingElse) {
    const TemporaryFolder folder;
    const std::string file = folder / "file";
    writeFile(file, "x", 0600);
    const OpenFile open(file);
    const auto report = MetadataApply::apply(plainRecord(0640), open.get());

    // By position these are ownership, extended attributes, access list, modification time,
    // creation time, flags and mode. A field the record lacks reads as not applicable, which is
    // neither success nor failure.
    EXPECT_EQ(
        kinds(report),
        (std::vector<Kind>{Kind::applied, Kind::notApplicable, Kind::notApplicable, Kind::applied,
                           Kind::notApplicable, Kind::notApplicable, Kind::applied}));
    // Looking up by attribute must find the same entry as position 6, where the mode stands last.
    EXPECT_EQ(report.outcome(Attribute::mode), report.outcomes[6].outcome);
    const auto status = RawPOSIX::lstat(file);
    EXPECT_EQ(status.mode & 07777, 0640);
    // Seconds and nanoseconds are both compared, so a restore that rounds to whole seconds or
    // microseconds fails here.
    EXPECT_EQ(status.modificationTime.tv_sec, 1700000000);
    EXPECT_EQ(status.modificationTime.tv_nsec, 123456789);
    EXPECT_EQ(status.accessTime.tv_sec, 1600000000);
}

TEST(MetadataApply, SetIDBitsAreNeverRestoredButTheStickyBitIs) {
    const TemporaryFolder folder;
    writeFile(folder / "tool", "x", 0600);
    ASSERT_EQ(::mkdir((folder / "shared").c_str(), 0700), 0);
    // Set-user-ID (04000) and set-group-ID (02000) are dropped, so 04755 and 02755 both end as
    // 0755, while the folder keeps all of 01777. The outcome is still applied, so the report does
    // not mention the dropped bits.
    const struct {
        const char* name;
        std::uint32_t recorded;
        unsigned expected;
    } cases[] = {{"tool", 04755, 0755}, {"tool", 02755, 0755}, {"shared", 01777, 01777}};
    for (const auto& c : cases) {
        const auto report = MetadataApply::apply(plainRecord(c.recorded), folder / c.name);
        EXPECT_EQ(report.outcome(Attribute::mode), Outcome::applied());
        EXPECT_EQ(RawPOSIX::lstat(folder / c.name).mode & 07777, c.expected) << c.name;
    }
}

TEST(MetadataApply, ExtendedAttributesFailNameByName) {
    const TemporaryFolder folder;
    if (!testing::supportsUserAttributes(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no user extended attributes";
    const std::string file = folder / "file";
    writeFile(file, "x");
    auto record = plainRecord();
    // Linux wants a namespace prefix such as "user." and refuses "bogus". It stands between two
    // good names to show that one failure does not end the loop: the outcome names it alone, so
    // user.b was set after it.
    record.extendedAttributes = {{"user.a", {1}}, {"bogus", {2}}, {"user.b", {}}};
    EXPECT_EQ(MetadataApply::apply(record, file).outcome(Attribute::extendedAttributes),
              Outcome::partial("could not set: bogus"));
    EXPECT_EQ(RawPOSIX::getxattr(file, "user.a"), std::vector<std::uint8_t>{1});

    // Capabilities are privileges: never written, told as not set.
    record.extendedAttributes = {
        {"bogus1", {}}, {"security.capability", {1, 0, 0, 2}}, {"bogus\xFF", {}}};
    // Once no name at all could be set, the outcome moves from partial to unpreserved. Names are
    // listed in record order, and the byte 0xFF, which is not valid UTF-8, is shown as U+FFFD.
    EXPECT_EQ(
        MetadataApply::apply(record, file).outcome(Attribute::extendedAttributes),
        Outcome::unpreserved(
            "no extended attribute could be set: bogus1, security.capability, bogus\xEF\xBF\xBD"));
    EXPECT_THROW(RawPOSIX::getxattr(file, "security.capability"), RawPOSIX::POSIXError);
}

TEST(MetadataApply, AccessListsSkipEntriesThisSystemCannotName) {
    const TemporaryFolder folder;
    if (!testing::supportsACLs(folder.path()))
        GTEST_SKIP() << "the temporary folder's file system keeps no access control lists";
    const std::string file = folder / "file";
    writeFile(file, "x", 0640);
    const std::string missing = "group:no-such-group-tandrel:r--";
    auto record = plainRecord();
    // The first three entries are the least a valid access list needs, so dropping the unknown
    // group still leaves a list that can be set. The count in the message includes the skipped
    // entry: 1 of 4.
    const std::string text = "user::rw-\ngroup::r--\nother::---\n" + missing;
    record.acl = std::vector<std::uint8_t>(text.begin(), text.end());
    const OpenFile open(file);
    EXPECT_EQ(
        MetadataApply::apply(record, open.get()).outcome(Attribute::acl),
        Outcome::partial(
            "1 of 4 permission entries refer to users or groups this computer does not have, and "
            "were not applied: " +
            missing));

    // Nothing is left to set when both names are unknown, so this is unpreserved instead of
    // partial. The skipped entries are joined with "; ".
    const std::string foreign = "user:no-such-user-tandrel:rw-\n" + missing;
    record.acl = std::vector<std::uint8_t>(foreign.begin(), foreign.end());
    EXPECT_EQ(MetadataApply::apply(record, open.get()).outcome(Attribute::acl),
              Outcome::unpreserved(
                  "2 of 2 permission entries refer to users or groups this computer does not "
                  "have, and were not applied: user:no-such-user-tandrel:rw-; " +
                  missing));

    // An entry for a named user requires a mask entry. The text is in the order in which the list
    // is read back, so the two strings can be compared directly.
    const std::string full = "user::rw-\nuser:root:r--\ngroup::r--\nmask::r--\nother::---";
    record.acl = std::vector<std::uint8_t>(full.begin(), full.end());
    EXPECT_EQ(MetadataApply::apply(record, file).outcome(Attribute::acl), Outcome::applied());
    EXPECT_EQ(RawPOSIX::aclText(file), full);
}

// Root's owner, a set-user-ID bit and an attribute only root may set (trusted.) come
// back as the person's own plain file, the rest as recorded.
TEST(MetadataApply, AsAnOrdinaryUserOwnershipIsUnpreservedAndTheRestApplies) {
    const TemporaryFolder folder;
    // Probed before switching user, because both the record inside and the expected text below
    // depend on the answer.
    const bool userAttributes = testing::supportsUserAttributes(folder.path());
    // The body hands back one string, and the comparison is made outside it, in the test itself.
    const std::string result = testing::runAsOrdinaryUser([&] {
        const std::string file = folder / "mine";
        writeFile(file, "x", 0600);
        auto record = plainRecord(04604);
        record.uid = 0;
        record.gid = 0;
        if (userAttributes)
            record.extendedAttributes = {{"user.note", {'h', 'i'}}, {"trusted.note", {'r'}}};
        const OpenFile open(file);
        const auto report = MetadataApply::apply(record, open.get());
        std::string text;
        for (const auto& entry : report.outcomes) {
            // The kind is written as its number. In the expected text 0 is unpreserved, 1 partial,
            // 2 applied and 3 not applicable, so reordering the enum changes this output.
            text += std::string(MetadataApply::text(entry.attribute)) + "=" +
                    std::to_string(static_cast<int>(entry.outcome.kind())) + ":" +
                    entry.outcome.text() + "\n";
        }
        const auto status = RawPOSIX::lstat(file);
        text += "mode=" + std::to_string(status.mode & 07777) +
                " mtime=" + std::to_string(status.modificationTime.tv_sec);
        return text;
    });
    const std::string attributes = userAttributes
                                       ? "extendedAttributes=1:could not set: trusted.note\n"
                                       : "extendedAttributes=3:\n";
    // Both sides print the mode in decimal: 04604 loses its set-user-ID bit and leaves 0604, which
    // is 388.
    EXPECT_EQ(result, "ownership=0:" + rootText + "\n" + attributes +
                          "acl=3:\nmodificationTime=2:\ncreationTime=3:\nbsdFlags=3:\nmode=2:\n"
                          "mode=" +
                          std::to_string(0604) + " mtime=1700000000");
}

TEST(MetadataApply, ALinkIsChangedItselfNeverItsTarget) {
    const TemporaryFolder folder;
    const std::string target = folder / "target";
    const std::string link = folder / "link";
    writeFile(target, "x", 0600);
    ASSERT_EQ(::symlink("target", link.c_str()), 0);
    const auto targetBefore = RawPOSIX::lstat(target);

    // Starting from the link's own captured record leaves just the fields changed below to differ
    // from what is on disk.
    auto record = MetadataCapture::capture(link);
    record.modificationTime = {1500000000, 0};
    // Without a recorded access time the modification time is used for both, which is why the
    // link's access time is expected to be 1500000000 as well.
    record.accessTime.reset();
    // Giving a file away needs root. For other users the owner stays as captured, and the later
    // check of 4321 is left out.
    if (::geteuid() == 0) record.uid = 4321;
    const auto report = MetadataApply::apply(record, link);
    EXPECT_EQ(report.outcome(Attribute::modificationTime), Outcome::applied());
    EXPECT_EQ(report.outcome(Attribute::mode),
              Outcome::applied());  // a link's mode is fixed and already right
    EXPECT_EQ(RawPOSIX::lstat(link).modificationTime.tv_sec, 1500000000);
    EXPECT_EQ(RawPOSIX::lstat(link).accessTime.tv_sec, 1500000000);
    const auto targetAfter = RawPOSIX::lstat(target);
    EXPECT_EQ(targetAfter.modificationTime.tv_sec, targetBefore.modificationTime.tv_sec);
    EXPECT_EQ(targetAfter.uid, targetBefore.uid);
    if (::geteuid() == 0) {
        EXPECT_EQ(RawPOSIX::lstat(link).uid, 4321u);
    }
}

TEST(MetadataApply, FlagsComeBeforeTheModeSoAnImmutableFileKeepsItsMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "the immutable flag needs root";
    const TemporaryFolder folder;
    const std::string file = folder / "file";
    writeFile(file, "x", 0600);
    const OpenFile open(file);
    int probe = 0;
    // Even root cannot set the flag where the file system does not support this call, so it is
    // tried before anything is applied.
    if (::ioctl(open.get(), FS_IOC_GETFLAGS, &probe) != 0)
        GTEST_SKIP() << "the temporary folder's file system keeps no inode flags";

    auto record = plainRecord(0644);
    record.bsdFlags = RawPOSIX::FileFlags::immutable;
    const auto report = MetadataApply::apply(record, open.get());
    // The flags are read into a variable first, because the next step clears the very bit that is
    // checked afterwards. An immutable file cannot be deleted, so clearing comes before the
    // expectations.
    int flags = 0;
    ASSERT_EQ(::ioctl(open.get(), FS_IOC_GETFLAGS, &flags), 0);
    const int cleared = flags & ~FS_IMMUTABLE_FL;
    ASSERT_EQ(::ioctl(open.get(), FS_IOC_SETFLAGS, &cleared), 0);  // let the folder be removed

    EXPECT_NE(flags & FS_IMMUTABLE_FL, 0);
    EXPECT_EQ(report.outcome(Attribute::bsdFlags), Outcome::applied());
    // The refusal proves the order: the flag was already in force when the mode was tried, and
    // then even root gets "Operation not permitted". With the mode first, both outcomes would be
    // applied.
    EXPECT_EQ(report.outcome(Attribute::mode),
              Outcome::unpreserved("fchmod on file descriptor " + std::to_string(open.get()) +
                                   " failed: Operation not permitted"));
}

TEST(MetadataApply, AMissingPathIsAnErrorAndNothingIsApplied) {
    const TemporaryFolder folder;
    const std::string gone = folder / "gone";
    try {
        MetadataApply::apply(plainRecord(), gone);
        FAIL();
    } catch (const MetadataApply::Error& error) {
        // The message wraps the text of the failed lstat, so the path appears twice: once for the
        // restore and once for the system call.
        EXPECT_STREQ(error.what(), ("could not apply metadata to " + gone + ": lstat on " + gone +
                                    " failed: No such file or directory")
                                       .c_str());
    }
}

}  // namespace
}  // namespace tandrel::metadataApplyTests
