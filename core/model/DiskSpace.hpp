#pragma once
// Whether a backup of the estimated size fits on its location with room to spare,
// judged before the backup starts.

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel {

struct DiskSpace {
    // Free space, in bytes, that must remain after the backup (2 GiB).
    static constexpr std::int64_t headroom = 2'147'483'648;

    class Verdict {
    public:
        enum class Kind { fine, tight, notEnough, unknown };

        static Verdict fine(std::int64_t free) { return Verdict(Kind::fine, free, 0); }
        static Verdict tight(std::int64_t free, std::int64_t needed) {
            return Verdict(Kind::tight, free, needed);
        }
        static Verdict notEnough(std::int64_t free, std::int64_t needed) {
            return Verdict(Kind::notEnough, free, needed);
        }
        static Verdict unknown() { return Verdict(Kind::unknown, 0, 0); }

        Kind kind() const { return kind_; }
        // The free bytes reported (0 for unknown).
        std::int64_t free() const { return free_; }
        // The estimate passed in, without the headroom (tight and notEnough).
        std::int64_t needed() const { return needed_; }

        // False only for notEnough: tight merely warns.
        bool canProceed() const { return kind_ != Kind::notEnough; }
        // The space warning; nothing for fine and unknown.
        std::optional<std::string> sentence() const;

        friend bool operator==(const Verdict&, const Verdict&) = default;

    private:
        Verdict(Kind kind, std::int64_t free, std::int64_t needed)
            : kind_(kind), free_(free), needed_(needed) {}
        Kind kind_;
        std::int64_t free_;
        std::int64_t needed_;
    };

    // `free` is absent when the location did not report it. Estimates near the limits
    // of the type are judged exactly, without overflow.
    static Verdict check(std::optional<std::int64_t> free, std::int64_t estimated);
};

}  // namespace tandrel
