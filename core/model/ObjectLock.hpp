#pragma once
// Whether an object-storage bucket refuses deletions for a retention period, as read
// from its object-lock configuration document, and worded for the user.
//
// The document is searched for a few literal tags, never parsed as XML: nothing in it
// can make the reader fetch, expand or nest anything, and whatever cannot be used
// leads to `off` or `enabledWithoutDefault`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tandrel {

class ObjectLock {
public:
    enum class Kind {
        compliance,             // deletions refused for `days` days, and nobody can lift that
        governance,             // refused unless someone with the override permission asks
        enabledWithoutDefault,  // switched on, with no usable default retention
        off,                    // not switched on, or the configuration could not be read
    };

    static ObjectLock compliance(std::int64_t days) { return {Kind::compliance, days}; }
    static ObjectLock governance(std::int64_t days) { return {Kind::governance, days}; }
    static ObjectLock enabledWithoutDefault() { return {Kind::enabledWithoutDefault, 0}; }
    static ObjectLock off() { return {Kind::off, 0}; }

    // Reads a bucket's object-lock configuration document; never fails. "Days" wins
    // over "Years"; "Years" counts 365 days each, and a count of years whose days do
    // not fit in 64 bits gives `enabledWithoutDefault`.
    static ObjectLock parse(std::span<const std::uint8_t> data);

    Kind kind() const { return kind_; }
    // The retention of `compliance` and `governance`; nothing for the others.
    std::optional<std::int64_t> days() const;
    // What the bucket does for the user's backups; nothing for `off`.
    std::optional<std::string> sentence() const;

    friend bool operator==(const ObjectLock&, const ObjectLock&) = default;

private:
    ObjectLock(Kind kind, std::int64_t days) : kind_(kind), days_(days) {}
    Kind kind_;
    std::int64_t days_;
};

}  // namespace tandrel
