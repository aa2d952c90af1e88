/*
 * Compresses a buffer to LZVN in one greedy pass. A hash table remembers the latest position seen
 * for a hash of four bytes; a verified hit is extended both ways and handed to Writer, which picks
 * opcodes for the pending literals and the match. Writer sends its bytes to Sink, which goes on
 * counting after the buffer is full, so overflow is detected through fits() rather than at each
 * write.
 */
#include "platform/compression/LZFSEFormat.hpp"
#include "platform/compression/LZVN.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tandrel::lzvn {

namespace {

constexpr int hashBits = 12;
constexpr std::size_t minMatch = 4;
// The largest value the two distance bytes of the large form can hold.
constexpr std::size_t maxDistance = 0xFFFF;
constexpr std::size_t longestLiteralRun = 16 + 255;
constexpr std::size_t longestMatchRun = 16 + 255;
// Longest first match part a distance opcode carries, by the literals it carries.
constexpr std::array<std::size_t, 4> longestMatchWithLiterals = {10, 8, 6, 4};

// Keeps the top 12 bits of the product, which index the 4096 table entries.
std::uint32_t hashOf(std::uint32_t value) {
    return (value * 2654435761u) >> (32 - hashBits);
}

// Bounded output whose size keeps growing past the end while the excess bytes are dropped. The
// contents are usable only if fits() holds.
class Sink {
public:
    explicit Sink(std::span<std::uint8_t> out) : out_(out) {}
    void byte(std::size_t value) {
        if (size_ < out_.size()) {
            out_[size_] = static_cast<std::uint8_t>(value);
        }
        ++size_;
    }
    void bytes(const std::uint8_t* data, std::size_t count) {
        // Testing count first keeps the subtraction from wrapping. A block that does not fit is
        // skipped whole.
        if (count <= out_.size() && size_ <= out_.size() - count)
            std::memcpy(out_.data() + size_, data, count);
        size_ += count;
    }
    bool fits() const { return size_ <= out_.size(); }
    std::size_t size() const { return size_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t size_ = 0;
};

class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : sink_(out) {}

    void literals(const std::uint8_t* data, std::size_t count) {
        while (count > 0) {
            // 300 literals become a run of 271 (E0 FF) and a run of 29 (E0 0D), each followed by
            // its bytes.
            const std::size_t run = std::min(count, longestLiteralRun);
            if (run < 16) {
                sink_.byte(0xE0 | run);
            } else {
                sink_.byte(0xE0);
                sink_.byte(run - 16);
            }
            sink_.bytes(data, run);
            data += run;
            count -= run;
        }
    }

    // `count` literals, then a match of `length` (at least 4) at `distance`.
    void command(const std::uint8_t* data, std::size_t count, std::size_t length,
                 std::size_t distance) {
        if (count > 3) {
            literals(data, count);
            data += count;
            count = 0;
        }
        // The previous-distance opcode has no form without literals, so plain match opcodes, which
        // reuse that distance, take over.
        if (distance == previous_ && count == 0) {
            matchRuns(length);
            return;
        }
        // The medium form carries longer first parts; the others fit a few.
        const bool medium = distance != previous_ && distance >= 1536 && distance < 16384;
        // Outside the medium form, longer first parts would run into opcode ranges with other
        // meanings: one literal with a match of 9 would give 0x70 or above. For one literal,
        // length 50 and a new distance of 100, first is 8, giving bytes 68 64, the literal, then
        // F0 1A for the other 42.
        const std::size_t first = std::min(length, medium ? 34 : longestMatchWithLiterals[count]);
        const std::size_t code = first - 3;
        if (distance == previous_) {
            sink_.byte((count << 6) | (code << 3) | 6);
        } else if (distance < 1536) {
            // Below 1536 the high part is at most 5, so the low three bits cannot become the
            // markers 6 or 7.
            sink_.byte((count << 6) | (code << 3) | (distance >> 8));
            sink_.byte(distance & 0xFF);
        } else if (distance < 16384) {
            sink_.byte(0xA0 | (count << 3) | (code >> 2));
            sink_.byte(((distance << 2) | (code & 3)) & 0xFF);
            sink_.byte(distance >> 6);
        } else {
            sink_.byte((count << 6) | (code << 3) | 7);
            sink_.byte(distance & 0xFF);
            sink_.byte(distance >> 8);
        }
        sink_.bytes(data, count);
        // Must follow the decoder's own record of the last distance, since the match runs carry
        // none.
        previous_ = distance;
        matchRuns(length - first);
    }

    void end() {
        static constexpr std::uint8_t endOpcode[8] = {0x06, 0, 0, 0, 0, 0, 0, 0};
        sink_.bytes(endOpcode, sizeof endOpcode);
    }

    const Sink& sink() const { return sink_; }

private:
    // Match bytes continuing at the previous distance.
    void matchRuns(std::size_t length) {
        while (length > 0) {
            const std::size_t run = std::min(length, longestMatchRun);
            if (run < 16) {
                sink_.byte(0xF0 | run);
            } else {
                sink_.byte(0xF0);
                sink_.byte(run - 16);
            }
            length -= run;
        }
    }

    Sink sink_;
    std::size_t previous_ = 0;
};

}  // namespace

std::size_t encode(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    const std::uint8_t* in = input.data();
    const std::size_t n = input.size();
    std::array<std::int32_t, std::size_t{1} << hashBits> table;
    table.fill(-1);
    Writer writer(output);

    std::size_t i = 0;
    std::size_t pending = 0;  // first literal not yet written
    // The size test comes first because n - minMatch would wrap for shorter inputs. The bound also
    // keeps the four-byte load inside the input.
    while (n >= minMatch && i <= n - minMatch) {
        const std::uint32_t value = lzfse::load32(in + i);
        const std::uint32_t h = hashOf(value);
        const std::int32_t candidate = table[h];
        table[h] = static_cast<std::int32_t>(i);
        // Different values can share a hash, so the four bytes themselves are compared. The
        // negative test must come first, as an empty slot is no valid offset.
        if (candidate < 0 || i - static_cast<std::size_t>(candidate) > maxDistance ||
            lzfse::load32(in + candidate) != value) {
            ++i;
            continue;
        }
        std::size_t from = static_cast<std::size_t>(candidate);
        std::size_t length = minMatch;
        while (i + length < n && in[from + length] == in[i + length])
            ++length;
        // Growing backwards turns pending literals into match bytes. Both ends move together, so
        // the distance is unchanged, and stopping at pending keeps bytes already written from
        // being covered twice.
        while (i > pending && from > 0 && in[i - 1] == in[from - 1]) {
            --i;
            --from;
            ++length;
        }
        writer.command(in + pending, i - pending, length, i - from);
        const std::size_t matchEnd = i + length;
        // Positions inside the match are entered too, so later data can refer to them.
        for (std::size_t k = i + 1; k < matchEnd && k + minMatch <= n; ++k) {
            table[hashOf(lzfse::load32(in + k))] = static_cast<std::int32_t>(k);
        }
        i = matchEnd;
        pending = i;
        if (!writer.sink().fits()) return 0;
    }
    // Writes what follows the last match, or the whole input if none was found. Empty input yields
    // just the end opcode.
    writer.literals(in + pending, n - pending);
    writer.end();
    return writer.sink().fits() ? writer.sink().size() : 0;
}

}  // namespace tandrel::lzvn
