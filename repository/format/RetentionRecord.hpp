#pragma once
// The retention rule as stored in refs/retention, inside the signed envelope, so that
// every device and every copy of the repository prunes by the same rule.

#include "core/policy/RetentionPolicy.hpp"
#include "core/util/JSONCodable.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

struct RetentionRecord {
    static constexpr std::int64_t currentVersion = 2;

    // The stored rule texts. latestOnly's text is ours; every program that shares
    // repositories writes and recognises exactly this one.
    static constexpr std::string_view lastNRule = "lastN";
    static constexpr std::string_view durationRule = "duration";
    static constexpr std::string_view smartRule = "smart";
    static constexpr std::string_view sizeRule = "size";
    static constexpr std::string_view latestOnlyRule = "latestOnly";

    std::int64_t v = currentVersion;  // written as 2, never compared on reading
    std::string rule;
    std::optional<std::int64_t> count;   // lastN
    std::optional<std::int64_t> days;    // duration
    std::optional<std::int64_t> hourly;  // smart, with the next three
    std::optional<std::int64_t> daily;
    std::optional<std::int64_t> monthly;
    std::optional<std::int64_t> yearly;
    std::optional<std::int64_t> bytes;  // size

    RetentionRecord() = default;
    // The record of a policy: version 2, the rule and only that rule's fields.
    explicit RetentionRecord(const RetentionPolicy& policy);

    // Keeps every snapshot: what an unusable record stands for.
    static RetentionPolicy keepEverything();

    // The policy the record describes; keepEverything() for a rule text that is not
    // one of the five (compared exactly) or a rule missing one of its fields. Fields
    // of other rules are ignored, and values are taken as they stand.
    RetentionPolicy policy() const;

    JSON encode(const JSONEncoding& encoding) const;
    // Needs "v" and "rule"; keys it does not define are ignored.
    static RetentionRecord decode(const JSONDecoding& decoding);
    friend bool operator==(const RetentionRecord&, const RetentionRecord&) = default;
};

}  // namespace tandrel
