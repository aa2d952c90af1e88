#pragma once
// When an incremental backup must stop trusting its parent snapshot and read every
// file again, and why. The run asks once, at its start, with a short history of the
// earlier snapshots.

#include "core/model/Snapshot.hpp"
#include "core/util/Date.hpp"

#include <optional>
#include <set>
#include <string>
#include <variant>

namespace tandrel {

struct ReconciliationPolicy {
    class Reason {
    public:
        struct Overdue {
            Date since;  // the last full check
            friend bool operator==(const Overdue&, const Overdue&) = default;
        };
        struct AppVersionChanged {
            std::string from;
            std::string to;
            friend bool operator==(const AppVersionChanged&, const AppVersionChanged&) = default;
        };
        struct NoPreviousReconciliation {
            friend bool operator==(const NoPreviousReconciliation&,
                                   const NoPreviousReconciliation&) = default;
        };
        struct PreviousRunWasInconsistent {
            friend bool operator==(const PreviousRunWasInconsistent&,
                                   const PreviousRunWasInconsistent&) = default;
        };

        enum class Kind {
            overdue,
            appVersionChanged,
            noPreviousReconciliation,
            previousRunWasInconsistent
        };
        using Value = std::variant<Overdue, AppVersionChanged, NoPreviousReconciliation,
                                   PreviousRunWasInconsistent>;

        static Reason overdue(Date since) { return Reason(Overdue{since}); }
        static Reason appVersionChanged(std::string from, std::string to) {
            return Reason(AppVersionChanged{std::move(from), std::move(to)});
        }
        static Reason noPreviousReconciliation() { return Reason(NoPreviousReconciliation{}); }
        static Reason previousRunWasInconsistent() { return Reason(PreviousRunWasInconsistent{}); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        template <class T>
        const T* as() const {
            return std::get_if<T>(&value_);
        }

        // One lower-case sentence fragment; an overdue date is phrased against the
        // present moment of `clock`.
        std::string description(const Clock& clock) const;
        std::string description() const;

        friend bool operator==(const Reason&, const Reason&) = default;

    private:
        explicit Reason(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // What the earlier snapshots tell about full checks.
    struct History {
        std::optional<Date> lastReconciledAt;  // the newest earlier snapshot flagged reconciled
        std::set<SnapshotFlag> previousFlags;  // of the newest earlier snapshot
        std::optional<std::string> previousAppVersion;
        friend bool operator==(const History&, const History&) = default;
    };

    // Seconds: the longest time allowed since the last full check.
    double interval = 0;

    // A full check at least once a week.
    static const ReconciliationPolicy standard;

    // The first reason that holds, in this order: the previous run was inconsistent,
    // the application's version changed, there never was a full check, the last one
    // is at least `interval` old. Nothing when the parent may be trusted.
    std::optional<Reason> reasonToReconcile(const History& history, const std::string& appVersion,
                                            Date now) const;

    friend bool operator==(const ReconciliationPolicy&, const ReconciliationPolicy&) = default;
};

inline const ReconciliationPolicy ReconciliationPolicy::standard{604800};

}  // namespace tandrel
