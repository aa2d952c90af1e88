/*
 * Checks that destinations wrapping another one hand calls on unchanged, except where they are
 * meant to step in. RecordingDestination notes each call it gets and answers with recognisable
 * values, and everyMember() pairs calls on a wrapper with the one note they must leave. Two tests
 * run that table through the forwarding, read-only and fault-injecting wrappers, with a fresh
 * recorder for each row so that its list holds that row's calls alone. The last test plans faults
 * over an in-memory destination and follows them read by read.
 */
#include "storage/ForwardingDestination.hpp"
#include "storage/ReadOnlyDestination.hpp"
#include "storage/testing/FaultInjectingDestination.hpp"
#include "storage/testing/InMemoryDestination.hpp"
#include "storage/tests/StorageTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tandrel::forwardingDestinationTests {
namespace {

using testing::bytesOf;
using testing::repoPath;

// Stands in for a real writer so that callers can write and commit; the staging row in
// everyMember() does both. Its bytes go nowhere because only the recorded call is checked.
class DiscardingWriter final : public DurableWriter {
public:
    void write(std::span<const std::uint8_t>) override {}
    void commit() override {}
    void cancel() noexcept override {}
};

// Names every call it receives and answers each with a value of its own, so a
// wrapper that answers by itself, or reaches another member, shows.
class RecordingDestination final : public Destination {
public:
    DestinationID id() const override {
        calls.push_back("id");
        return identity;
    }
    DestinationKind kind() const override {
        calls.push_back("kind");
        return DestinationKind::networkShare();
    }
    DestinationCapabilities capabilities() override {
        calls.push_back("capabilities");
        return DestinationCapabilities::localAPFS;
    }
    Availability availability() noexcept override {
        calls.push_back("availability");
        return Availability::permissionRequired();
    }
    bool exists(const RepoPath& path) override {
        calls.push_back("exists " + path.description());
        return true;
    }
    std::optional<std::int64_t> size(const RepoPath& of) override {
        calls.push_back("size " + of.description());
        // The numbers 41, 9, 99 and 7 differ between the members, so an answer taken from the
        // wrong one does not compare equal.
        return 41;
    }
    void readInto(const RepoPath& path, std::optional<ByteRange> range,
                  std::vector<std::uint8_t>& into) override {
        // The note carries the upper bound, or -1 for no range: ByteRange{3, 7} is noted as
        // "readInto data/ab 7", a whole read as "readInto data/ab -1". A wrapper that drops or
        // invents a range therefore shows.
        calls.push_back("readInto " + path.description() + " " +
                        std::to_string(range ? range->upperBound : -1));
        // Replaces whatever the buffer held, so the caller must end up with exactly these four
        // bytes.
        into.assign({'i', 'n', 't', 'o'});
    }
    std::size_t readsWorthOverlapping() const override {
        calls.push_back("readsWorthOverlapping");
        return 9;
    }
    std::unique_ptr<DurableWriter> openWrite(const RepoPath& path) override {
        calls.push_back("openWrite " + path.description());
        return std::make_unique<DiscardingWriter>();
    }
    std::vector<RepoPath> list(const RepoPath& path) override {
        calls.push_back("list " + path.description());
        return {repoPath({"listed"})};
    }
    void remove(const RepoPath& path) override { calls.push_back("remove " + path.description()); }
    std::optional<std::int64_t> freeSpace() override {
        calls.push_back("freeSpace");
        return 99;
    }
    std::size_t writesWorthOverlapping() const override {
        calls.push_back("writesWorthOverlapping");
        return 7;
    }

    // Random for each object, so a wrapper can match it only by asking this very destination.
    DestinationID identity{UUID::random()};
    // Mutable because const members such as id() and kind() are recorded too.
    mutable std::vector<std::string> calls;
};

// Each call made on a wrapper, the one call the recording destination must see, and
// whether the wrapper's answer is the recording destination's own.
struct Forwarded {
    std::string expectedCall;
    std::function<bool(Destination&, const RecordingDestination&)> callAndCompare;
};

std::vector<Forwarded> everyMember() {
    // The lambdas that use the path capture it by value, because they are called after this
    // function has returned.
    const RepoPath path = repoPath({"data", "ab"});
    return {
        {"id", [](Destination& d, const RecordingDestination& r) { return d.id() == r.identity; }},
        {"kind", [](Destination& d, auto&) { return d.kind() == DestinationKind::networkShare(); }},
        {"capabilities",
         [](Destination& d, auto&) {
             return d.capabilities() == DestinationCapabilities::localAPFS;
         }},
        {"availability",
         [](Destination& d, auto&) {
             return d.availability() == Availability::permissionRequired();
         }},
        {"exists data/ab", [path](Destination& d, auto&) { return d.exists(path); }},
        {"size data/ab", [path](Destination& d, auto&) { return d.size(path) == 41; }},
        // read is readInto into fresh memory, forwarded as such.
        {"readInto data/ab -1",
         [path](Destination& d, auto&) { return d.read(path, std::nullopt) == bytesOf("into"); }},
        {"readInto data/ab 7",
         [path](Destination& d, auto&) {
             std::vector<std::uint8_t> into;
             d.readInto(path, ByteRange{3, 7}, into);
             return into == bytesOf("into");
         }},
        {"readsWorthOverlapping",
         [](Destination& d, auto&) { return d.readsWorthOverlapping() == 9; }},
        {"openWrite data/ab", [path](Destination& d, auto&) { return !!d.openWrite(path); }},
        // A destination that cannot stream gathers what is staged and writes it whole.
        {"openWrite data/ab",
         [path](Destination& d, auto&) {
             // The recorder does not override openStaging. The final path is known only at
             // commitAs, so the single note "openWrite data/ab" can be left no earlier than that.
             auto writer = d.openStaging();
             writer->write(bytesOf("staged"));
             writer->commitAs(path);
             return true;
         }},
        {"list data/ab",
         [path](Destination& d, auto&) {
             return d.list(path) == std::vector<RepoPath>{repoPath({"listed"})};
         }},
        {"remove data/ab",
         [path](Destination& d, auto&) {
             // There is no answer to compare, so the row returns true and the recorded call alone
             // decides.
             d.remove(path);
             return true;
         }},
        {"freeSpace", [](Destination& d, auto&) { return d.freeSpace() == 99; }},
        {"writesWorthOverlapping",
         [](Destination& d, auto&) { return d.writesWorthOverlapping() == 7; }},
    };
}

TEST(ForwardingDestination, HandsEveryMemberToTheSameMemberOfTheUnderlyingOne) {
    for (const Forwarded& member : everyMember()) {
        const auto recording = std::make_shared<RecordingDestination>();
        ForwardingDestination forwarding(recording);
        EXPECT_TRUE(member.callAndCompare(forwarding, *recording)) << member.expectedCall;
        // Comparing the whole list also catches a wrapper that makes an extra call or repeats one.
        EXPECT_EQ(recording->calls, std::vector<std::string>{member.expectedCall});
        EXPECT_EQ(forwarding.underlying(), recording);
    }
}

// The wrappers keep the underlying destination's own paths for what they do not
// change: ReadOnlyDestination refuses only writes and removals, and the fault
// injector without a plan changes nothing at all.
TEST(ForwardingDestination, WrappersForwardWhatTheyDoNotChange) {
    for (const Forwarded& member : everyMember()) {
        // Chosen by the start of the note, which takes in three rows: both that end in openWrite,
        // the staging one included, and remove.
        const bool refused = member.expectedCall.starts_with("openWrite") ||
                             member.expectedCall.starts_with("remove");
        const auto recording = std::make_shared<RecordingDestination>();
        ReadOnlyDestination readOnly(recording);
        if (refused) {
            // The staging row makes several calls, and the refusal may come from any of them; the
            // test does not fix which.
            EXPECT_THROW(member.callAndCompare(readOnly, *recording), ReadOnlyDestination::Error);
            // The refusal must come before the underlying destination is touched, not after it has
            // been asked.
            EXPECT_TRUE(recording->calls.empty()) << member.expectedCall;
        } else {
            EXPECT_TRUE(member.callAndCompare(readOnly, *recording)) << member.expectedCall;
            EXPECT_EQ(recording->calls, std::vector<std::string>{member.expectedCall});
        }

        // A second recorder keeps these calls apart from those made through the read-only wrapper.
        // Here writes and removals must pass as well.
        const auto underFaults = std::make_shared<RecordingDestination>();
        FaultInjectingDestination faulty(underFaults);
        EXPECT_TRUE(member.callAndCompare(faulty, *underFaults)) << member.expectedCall;
        EXPECT_EQ(underFaults->calls, std::vector<std::string>{member.expectedCall});
    }
}

// readInto through the fault injector is a read like any other: counted, failed on
// plan and corrupted on plan, into the caller's buffer.
TEST(ForwardingDestination, FaultInjectorTreatsReadIntoAsARead) {
    const auto memory = std::make_shared<InMemoryDestination>();
    const RepoPath file = repoPath({"file"});
    memory->put(file, bytesOf("abcdef"));
    FaultInjectingDestination faulty(memory);
    // Reads are counted from 1. On the second read the byte at offset 1 has the bits 0x20 flipped,
    // which turns 'b' (0x62) into 'B' (0x42); the third read is planned to fail.
    faulty.flipByteOnRead(2, 1, 0x20);
    faulty.failCall(FaultInjectingDestination::Operation::read, 3,
                    DestinationError::ioFailed(file, "injected"));

    std::vector<std::uint8_t> into;
    // The first read is untouched by either plan: the range 1..<4 of "abcdef" is "bcd".
    faulty.readInto(file, ByteRange{1, 4}, into);
    EXPECT_EQ(into, bytesOf("bcd"));
    faulty.readInto(file, std::nullopt, into);
    EXPECT_EQ(into, bytesOf("aBcdef"));
    EXPECT_THROW(faulty.readInto(file, std::nullopt, into), DestinationError);
    // The read that failed is counted too, which makes three.
    EXPECT_EQ(faulty.callCount(FaultInjectingDestination::Operation::read), 3u);
}

}  // namespace
}  // namespace tandrel::forwardingDestinationTests
