#pragma once
// The faults one storage location has shown while it was read and written, the
// judgement drawn from them (fine, watching, failing) and its wording. The caller
// passes the time of each fault; nothing here reads a clock.

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/Date.hpp"
#include "core/util/JSONCodable.hpp"

namespace tandrel {

struct DestinationHealth {
    // The total of faults from which a location without bad reads is failing.
    static constexpr std::int64_t faultsBeforeWorrying = 3;

    enum class Fault { badRead, lostWrite, disappeared };

    class Standing {
    public:
        enum class Kind { fine, watching, failing };

        static Standing fine() { return Standing(Kind::fine, 0, std::nullopt); }
        static Standing watching(std::int64_t faults) {
            return Standing(Kind::watching, faults, std::nullopt);
        }
        static Standing failing(std::int64_t faults, std::optional<Date> since) {
            return Standing(Kind::failing, faults, since);
        }

        Kind kind() const { return kind_; }
        std::int64_t faults() const { return faults_; }
        // failing's `since`, the record's firstFaultAt.
        std::optional<Date> since() const { return since_; }

        friend bool operator==(const Standing&, const Standing&) = default;

    private:
        Standing(Kind kind, std::int64_t faults, std::optional<Date> since)
            : kind_(kind), faults_(faults), since_(since) {}
        Kind kind_;
        std::int64_t faults_;
        std::optional<Date> since_;
    };

    std::int64_t badReads = 0;         // reads whose data came back wrong
    std::int64_t lostWrites = 0;       // writes that were lost
    std::int64_t disappearances = 0;   // objects the location could no longer produce
    std::int64_t goodOperations = 0;   // never part of the judgement
    std::optional<Date> firstFaultAt;  // set by the first fault, never moved

    void recordGood();
    void recordFault(Fault fault, Date at);

    // badReads + lostWrites + disappearances.
    std::int64_t faults() const;
    // A single bad read, or faultsBeforeWorrying faults, is failing; fewer is watching.
    Standing standing() const;
    // Nothing while the standing is fine.
    std::optional<std::string> sentence() const;

    JSON encode(const JSONEncoding& encoding) const;
    static DestinationHealth decode(const JSONDecoding& decoding);

    friend bool operator==(const DestinationHealth&, const DestinationHealth&) = default;
};

}  // namespace tandrel
