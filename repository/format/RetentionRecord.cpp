/*
 * Converts a retention policy to and from the flat record that is stored as JSON. The constructor
 * picks the rule text and fills that rule's fields, encode writes what is filled, decode reads it
 * back and policy() rebuilds the policy. Decoding does not judge whether the rule text is known or
 * its fields are there; that falls to policy(), which keeps everything when they do not fit.
 */
#include "repository/format/RetentionRecord.hpp"

#include "core/util/JSONCoding.hpp"

#include <limits>

namespace tandrel {

namespace {

void encodeIfPresent(JSON& object, const char* key, const std::optional<std::int64_t>& value,
                     const JSONEncoding& encoding) {
    // An empty optional leaves the key out instead of writing null; a value of 0 is still written.
    if (value) object[key] = encoding.encode(*value);
}

}  // namespace

RetentionRecord::RetentionRecord(const RetentionPolicy& policy) {
    switch (policy.kind()) {
        case RetentionPolicy::Kind::latestOnly:
            rule = latestOnlyRule;
            break;
        case RetentionPolicy::Kind::lastN:
            rule = lastNRule;
            // The pointer is dereferenced unchecked, so as<> has to name the alternative that
            // belongs to this case's kind.
            count = policy.as<RetentionPolicy::LastN>()->n;
            break;
        case RetentionPolicy::Kind::duration:
            rule = durationRule;
            days = policy.as<RetentionPolicy::Duration>()->days;
            break;
        case RetentionPolicy::Kind::smart: {
            const auto& smart = *policy.as<RetentionPolicy::Smart>();
            rule = smartRule;
            hourly = smart.hourly;
            daily = smart.daily;
            monthly = smart.monthly;
            yearly = smart.yearly;
            break;
        }
        case RetentionPolicy::Kind::size:
            rule = sizeRule;
            bytes = policy.as<RetentionPolicy::Size>()->bytes;
            break;
    }
}

RetentionPolicy RetentionRecord::keepEverything() {
    // The largest 64-bit count, 9,223,372,036,854,775,807, is more snapshots than a repository can
    // hold, so the limit is not reached.
    return RetentionPolicy::lastN(std::numeric_limits<std::int64_t>::max());
}

RetentionPolicy RetentionRecord::policy() const {
    if (rule == latestOnlyRule) return RetentionPolicy::latestOnly();
    if (rule == lastNRule && count) return RetentionPolicy::lastN(*count);
    if (rule == durationRule && days) return RetentionPolicy::duration(*days);
    // All four counts are needed: with only yearly missing, no later test matches the smart rule
    // and the record ends at keepEverything().
    if (rule == smartRule && hourly && daily && monthly && yearly) {
        return RetentionPolicy::smart(*hourly, *daily, *monthly, *yearly);
    }
    if (rule == sizeRule && bytes) return RetentionPolicy::size(*bytes);
    return keepEverything();
}

JSON RetentionRecord::encode(const JSONEncoding& encoding) const {
    JSON object{{"v", encoding.encode(v)}, {"rule", encoding.encode(rule)}};
    encodeIfPresent(object, "count", count, encoding);
    encodeIfPresent(object, "days", days, encoding);
    encodeIfPresent(object, "hourly", hourly, encoding);
    encodeIfPresent(object, "daily", daily, encoding);
    encodeIfPresent(object, "monthly", monthly, encoding);
    encodeIfPresent(object, "yearly", yearly, encoding);
    encodeIfPresent(object, "bytes", bytes, encoding);
    return object;
}

RetentionRecord RetentionRecord::decode(const JSONDecoding& decoding) {
    RetentionRecord record;
    record.v = decoding.decode<std::int64_t>("v");
    record.rule = decoding.decode<std::string>("rule");
    record.count = decoding.decodeIfPresent<std::int64_t>("count");
    record.days = decoding.decodeIfPresent<std::int64_t>("days");
    record.hourly = decoding.decodeIfPresent<std::int64_t>("hourly");
    record.daily = decoding.decodeIfPresent<std::int64_t>("daily");
    record.monthly = decoding.decodeIfPresent<std::int64_t>("monthly");
    record.yearly = decoding.decodeIfPresent<std::int64_t>("yearly");
    record.bytes = decoding.decodeIfPresent<std::int64_t>("bytes");
    return record;
}

}  // namespace tandrel
