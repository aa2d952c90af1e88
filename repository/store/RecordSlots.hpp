#pragma once
// An open-addressing table of record numbers, for records kept elsewhere in a dense
// array and found by the hash of their key. A slot is four bytes: the record's number
// plus one and, in the bits the number does not need, a few bits of the key's hash, so
// that a probe rarely has to look at a record that cannot match. Records are only
// added, numbered 0, 1, 2 … in the order added.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tandrel {

class RecordSlots {
public:
    // The number of the first record under `hash` for which `matches(number)` holds.
    template <class Matches>
    std::optional<std::uint32_t> find(std::size_t hash, const Matches& matches) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t mask = slots_.size() - 1;
        const std::uint32_t tag = tagOf(hash);
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = slots_[at];
            if (slot == 0) return std::nullopt;
            if ((slot & ~numberMask_) == tag) {
                const std::uint32_t number = (slot & numberMask_) - 1;
                if (matches(number)) return number;
            }
        }
    }

    // Enters the next record (number `count()`) under `hash`, growing the table first
    // when it would pass three quarters full; `hashOf(number)` gives the hash of any
    // record already entered.
    template <class HashOf>
    void add(std::size_t hash, const HashOf& hashOf) {
        if ((count_ + 1) * 4 > slots_.size() * 3) resize(count_ + 1, hashOf);
        place(hash, static_cast<std::uint32_t>(count_));
        ++count_;
    }

    // Room for `records` in all without growing again. Growth by one record doubles
    // the table, so a growing table is between three eighths and three quarters full.
    template <class HashOf>
    void reserve(std::size_t records, const HashOf& hashOf) {
        if (records * 4 > slots_.size() * 3) resize(records, hashOf);
    }

    std::size_t count() const { return count_; }
    std::size_t bytes() const { return slots_.capacity() * sizeof(std::uint32_t); }

private:
    // Numbers need fewer bits than the table has slots; a table stops at 2^31 slots so
    // that at least one bit of every slot is left for the tag.
    static constexpr std::size_t largestSlotCount = std::size_t{1} << 31;

    std::uint32_t tagOf(std::size_t hash) const {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32) & ~numberMask_;
    }

    void place(std::size_t hash, std::uint32_t number) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at] != 0)
            at = (at + 1) & mask;
        slots_[at] = tagOf(hash) | (number + 1);
    }

    template <class HashOf>
    void resize(std::size_t records, const HashOf& hashOf) {
        const std::size_t wanted =
            std::bit_ceil(std::max<std::size_t>(16, records + records / 3 + 1));
        if (wanted > largestSlotCount) throw std::length_error("too many records for one table");
        std::vector<std::uint32_t> fresh(wanted, 0);
        slots_.swap(fresh);
        numberMask_ = (std::uint32_t{1} << std::countr_zero(wanted)) - 1;
        for (std::size_t number = 0; number < count_; ++number)
            place(hashOf(static_cast<std::uint32_t>(number)), static_cast<std::uint32_t>(number));
    }

    std::vector<std::uint32_t> slots_;
    std::uint32_t numberMask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace tandrel
