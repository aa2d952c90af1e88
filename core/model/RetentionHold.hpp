#pragma once
// A protection placed on every snapshot created before a moment, for a reason, until
// it is cleared. Whatever an active hold protects stays, whatever the policy says.

#include "core/model/Identifiers.hpp"
#include "core/util/Date.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace tandrel {

class HoldReason {
public:
    // A backup found an unusual amount of change; older snapshots stay until the user
    // says the change was expected.
    struct AnomalyDetected {
        friend bool operator==(const AnomalyDetected&, const AnomalyDetected&) = default;
    };
    // Placed at the user's request.
    struct UserRequested {
        std::string note;
        friend bool operator==(const UserRequested&, const UserRequested&) = default;
    };
    // Placed because verifying the snapshot concerned failed.
    struct VerificationFailure {
        SnapshotID snapshot;
        friend bool operator==(const VerificationFailure&, const VerificationFailure&) = default;
    };

    enum class Kind { anomalyDetected, userRequested, verificationFailure };
    using Value = std::variant<AnomalyDetected, UserRequested, VerificationFailure>;

    static HoldReason anomalyDetected() { return HoldReason(AnomalyDetected{}); }
    static HoldReason userRequested(std::string note) {
        return HoldReason(UserRequested{std::move(note)});
    }
    static HoldReason verificationFailure(SnapshotID snapshot) {
        return HoldReason(VerificationFailure{snapshot});
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    friend bool operator==(const HoldReason&, const HoldReason&) = default;

private:
    explicit HoldReason(Value value) : value_(std::move(value)) {}

    Value value_;
};

struct RetentionHold {
    RetentionHold(HoldID id, HoldReason reason, Date protectsSnapshotsBefore, Date createdAt,
                  std::optional<Date> clearedAt)
        : id(id),
          reason(std::move(reason)),
          protectsSnapshotsBefore(protectsSnapshotsBefore),
          createdAt(createdAt),
          clearedAt(clearedAt) {}

    HoldID id;
    HoldReason reason;
    // Every snapshot created strictly before this moment is protected.
    Date protectsSnapshotsBefore;
    Date createdAt;
    // When the hold was lifted; the only field that changes after creation.
    std::optional<Date> clearedAt;

    // Whether the hold still protects: a cleared hold never does, whatever the date.
    bool isActive() const { return !clearedAt.has_value(); }

    friend bool operator==(const RetentionHold&, const RetentionHold&) = default;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::HoldReason> {
    std::size_t operator()(const tandrel::HoldReason& reason) const noexcept;
};

template <>
struct std::hash<tandrel::RetentionHold> {
    std::size_t operator()(const tandrel::RetentionHold& hold) const noexcept;
};
