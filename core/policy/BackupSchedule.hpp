#pragma once
// How often scheduled backups run, and the per-repository record of attempts and
// successes from which the system answers when the next backup falls due and how the
// schedule stands. Plain values: every question takes the present moment.
//
// A clock that was ahead when an attempt was recorded must not silence the schedule
// once it is set right: a last attempt later than `now` counts as absent, so the
// backup is due at once.

#include "core/util/Date.hpp"
#include "core/util/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tandrel {

// Stored as its raw value: "manual", "hourly", "daily" or "weekly".
struct BackupFrequency {
    enum Value { manual, hourly, daily, weekly };

    constexpr BackupFrequency(Value value) : value(value) {}
    constexpr operator Value() const { return value; }

    static const std::array<BackupFrequency, 4> allCases;
    // The frequency with exactly this raw value (case counts), or nothing.
    static std::optional<BackupFrequency> fromRawValue(std::string_view rawValue);

    std::string_view rawValue() const;
    // Seconds between scheduled backups; nothing for manual.
    std::optional<double> interval() const;
    // "Every day", in the current language.
    std::string sentence() const;

    Value value;
};

inline constexpr std::array<BackupFrequency, 4> BackupFrequency::allCases = {
    BackupFrequency::manual, BackupFrequency::hourly, BackupFrequency::daily,
    BackupFrequency::weekly};

template <>
struct JSONCoding<BackupFrequency> {
    static JSON encode(BackupFrequency frequency, const JSONEncoding&) {
        return std::string(frequency.rawValue());
    }
    static BackupFrequency decode(const JSONDecoding& decoding);
};

struct BackupSchedule {
    // How the schedule stands at one moment.
    class Standing {
    public:
        // Backups run only when the user asks.
        struct Manual {
            std::optional<Date> lastSuccess;
            friend bool operator==(const Manual&, const Manual&) = default;
        };
        // The last success is recent enough.
        struct UpToDate {
            Date lastSuccess;
            std::optional<Date> next;
            friend bool operator==(const UpToDate&, const UpToDate&) = default;
        };
        // An attempt was made and no success has followed it.
        struct Failing {
            Date since;
            std::optional<Date> lastSuccess;
            std::optional<std::string> reason;
            friend bool operator==(const Failing&, const Failing&) = default;
        };
        // The last success is more than two intervals old; `by` counts from the end of
        // the first interval.
        struct Overdue {
            std::optional<Date> lastSuccess;
            double by;
            friend bool operator==(const Overdue&, const Overdue&) = default;
        };
        // Scheduled, but no backup has ever succeeded.
        struct NeverRun {
            friend bool operator==(const NeverRun&, const NeverRun&) = default;
        };

        enum class Kind { manual, upToDate, failing, overdue, neverRun };
        using Value = std::variant<Manual, UpToDate, Failing, Overdue, NeverRun>;

        static Standing manual(std::optional<Date> lastSuccess) {
            return Standing(Manual{lastSuccess});
        }
        static Standing upToDate(Date lastSuccess, std::optional<Date> next) {
            return Standing(UpToDate{lastSuccess, next});
        }
        static Standing failing(Date since, std::optional<Date> lastSuccess,
                                std::optional<std::string> reason) {
            return Standing(Failing{since, lastSuccess, std::move(reason)});
        }
        static Standing overdue(std::optional<Date> lastSuccess, double by) {
            return Standing(Overdue{lastSuccess, by});
        }
        static Standing neverRun() { return Standing(NeverRun{}); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        const Value& value() const { return value_; }
        // The payload when the standing is of case T; nothing otherwise.
        template <class T>
        const T* as() const {
            return std::get_if<T>(&value_);
        }

        // "You're protected", in the current language.
        std::string headline() const;
        // True for up to date, and for manual with a last success.
        bool isGood() const;
        // True for failing and overdue.
        bool needsAttention() const;
        // "Last backup 3 hours ago. 1,234 files.": when the last backup was, relative
        // to `asOf`, with the number of files when it is known.
        std::string detail(std::optional<std::uint64_t> files, Date asOf) const;

        friend bool operator==(const Standing&, const Standing&) = default;

    private:
        explicit Standing(Value value) : value_(std::move(value)) {}

        Value value_;
    };

    BackupFrequency frequency;
    std::optional<Date> lastAttempt;         // when the most recent backup started
    std::optional<Date> lastSuccess;         // when the most recent successful backup was made
    std::optional<std::string> lastFailure;  // the sentence of the most recent failure

    // When the next scheduled backup falls due: a full interval after the last
    // attempt, or `after` itself when there is none (or it lies after `after`).
    // Nothing for manual.
    std::optional<Date> nextDue(Date after) const;
    // Whether a scheduled backup is due at `at`; never for manual.
    bool isDue(Date at) const;
    Standing standing(Date at) const;

    // Brings the last success forward to the newest snapshot's date; an equal or
    // earlier date, or none, changes nothing.
    void adopt(std::optional<Date> newestSnapshot);

    friend bool operator==(const BackupSchedule&, const BackupSchedule&) = default;
    JSON encode(const JSONEncoding& encoding) const;
    static BackupSchedule decode(const JSONDecoding& decoding);
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::BackupFrequency> {
    std::size_t operator()(tandrel::BackupFrequency frequency) const noexcept {
        return std::hash<int>()(static_cast<int>(frequency.value));
    }
};
