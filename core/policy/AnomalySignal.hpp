#pragma once
// What the mass-change detector finds: one signal per kind of unusual change, and the
// report of one detection that a snapshot may carry.

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <functional>
#include <variant>
#include <vector>

namespace tandrel {

// One finding, with the measured share or count. Written as an object with exactly
// one key, the case name, holding the payload under its label:
// {"massDeletion":{"fraction":0.25}}.
class AnomalySignal {
public:
    // Share of the tracked files that were modified.
    struct MassModification {
        double fraction;
        friend bool operator==(const MassModification&, const MassModification&) = default;
    };
    // Share of the tracked files (not of the modified ones) that turned into data that
    // no longer compresses.
    struct EntropyIncrease {
        double fractionOfModified;
        friend bool operator==(const EntropyIncrease&, const EntropyIncrease&) = default;
    };
    // Share of the tracked files that disappeared.
    struct MassDeletion {
        double fraction;
        friend bool operator==(const MassDeletion&, const MassDeletion&) = default;
    };
    // Number of files whose extension changed.
    struct MassExtensionRename {
        std::int64_t count;
        friend bool operator==(const MassExtensionRename&, const MassExtensionRename&) = default;
    };

    enum class Kind { massModification, entropyIncrease, massDeletion, massExtensionRename };
    using Value =
        std::variant<MassModification, EntropyIncrease, MassDeletion, MassExtensionRename>;

    static AnomalySignal massModification(double fraction) {
        return AnomalySignal(MassModification{fraction});
    }
    static AnomalySignal entropyIncrease(double fractionOfModified) {
        return AnomalySignal(EntropyIncrease{fractionOfModified});
    }
    static AnomalySignal massDeletion(double fraction) {
        return AnomalySignal(MassDeletion{fraction});
    }
    static AnomalySignal massExtensionRename(std::int64_t count) {
        return AnomalySignal(MassExtensionRename{count});
    }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    template <class T>
    const T* as() const {
        return std::get_if<T>(&value_);
    }

    // Payloads compare with ordinary floating-point equality: a NaN share is never equal.
    friend bool operator==(const AnomalySignal&, const AnomalySignal&) = default;

    JSON encode(const JSONEncoding& encoding) const;
    // Fails with typeMismatch "Invalid number of keys found, expected one." unless
    // exactly one case name is among the keys; other keys are ignored.
    static AnomalySignal decode(const JSONDecoding& decoding);

private:
    explicit AnomalySignal(Value value) : value_(value) {}

    Value value_;
};

// The record of one detection.
struct AnomalyReport {
    AnomalyReport(Date detectedAt, std::vector<AnomalySignal> signals,
                  std::uint64_t modifiedFileCount, std::uint64_t deletedFileCount,
                  std::uint64_t trackedFileCount, bool acknowledged)
        : detectedAt(detectedAt),
          signals(std::move(signals)),
          modifiedFileCount(modifiedFileCount),
          deletedFileCount(deletedFileCount),
          trackedFileCount(trackedFileCount),
          acknowledged(acknowledged) {}

    Date detectedAt;
    // In the detector's order.
    std::vector<AnomalySignal> signals;
    std::uint64_t modifiedFileCount;
    std::uint64_t deletedFileCount;
    std::uint64_t trackedFileCount;
    // Whether the user has said the change was expected; the only field that changes.
    bool acknowledged;

    friend bool operator==(const AnomalyReport&, const AnomalyReport&) = default;

    JSON encode(const JSONEncoding& encoding) const;
    static AnomalyReport decode(const JSONDecoding& decoding);
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::AnomalySignal> {
    std::size_t operator()(const tandrel::AnomalySignal& signal) const noexcept;
};

template <>
struct std::hash<tandrel::AnomalyReport> {
    std::size_t operator()(const tandrel::AnomalyReport& report) const noexcept;
};
