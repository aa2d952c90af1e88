#pragma once
// The rule, one per repository, that says which older snapshots may go. What each
// case keeps is worked out by RetentionEvaluator.

#include <cstdint>
#include <functional>
#include <variant>

namespace tandrel {

class RetentionPolicy {
public:
    // The newest snapshot and every snapshot of the last 24 hours.
    struct LatestOnly {
        friend bool operator==(const LatestOnly&, const LatestOnly&) = default;
    };
    // The newest `n` snapshots, at least one.
    struct LastN {
        std::int64_t n;
        friend bool operator==(const LastN&, const LastN&) = default;
    };
    // Every snapshot of the last `days` days, at least one day.
    struct Duration {
        std::int64_t days;
        friend bool operator==(const Duration&, const Duration&) = default;
    };
    // The newest snapshot of each of the most recent UTC hours, days, months and years
    // that hold one; a count of 0 or less adds nothing.
    struct Smart {
        std::int64_t hourly;
        std::int64_t daily;
        std::int64_t monthly;
        std::int64_t yearly;
        friend bool operator==(const Smart&, const Smart&) = default;
    };
    // The newest snapshots whose added bytes together stay within `bytes`.
    struct Size {
        std::int64_t bytes;
        friend bool operator==(const Size&, const Size&) = default;
    };

    enum class Kind { latestOnly, lastN, duration, smart, size };
    using Value = std::variant<LatestOnly, LastN, Duration, Smart, Size>;

    static RetentionPolicy latestOnly() { return RetentionPolicy(LatestOnly{}); }
    static RetentionPolicy lastN(std::int64_t n) { return RetentionPolicy(LastN{n}); }
    static RetentionPolicy duration(std::int64_t days) { return RetentionPolicy(Duration{days}); }
    static RetentionPolicy smart(std::int64_t hourly, std::int64_t daily, std::int64_t monthly,
                                 std::int64_t yearly) {
        return RetentionPolicy(Smart{hourly, daily, monthly, yearly});
    }
    static RetentionPolicy size(std::int64_t bytes) { return RetentionPolicy(Size{bytes}); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    // The payload when the policy is of case T; nothing otherwise.
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const RetentionPolicy&, const RetentionPolicy&) = default;

private:
    explicit RetentionPolicy(Value value) : value_(value) {}

    Value value_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::RetentionPolicy> {
    std::size_t operator()(const tandrel::RetentionPolicy& policy) const noexcept;
};
