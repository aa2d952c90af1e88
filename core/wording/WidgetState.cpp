/*
 * Keeps the backup's standing as a small JSON record and words it for the widget and the watch.
 * make() fills a record, encode() writes it, and decode() checks every field it reads, throwing
 * WidgetStateError at the first one that is wrong. WidgetSummary turns a standing into the
 * widget's lines. WatchSummary weighs a record against its time of arrival, so that old news is
 * shown as unknown and not as the backup's present state.
 */
#include "core/wording/WidgetState.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <ctime>

namespace tandrel {
namespace {

using JSON = nlohmann::json;

std::string wholeSeconds(Date date) {
    // floor rounds down before 1970 as well, where a plain cast would round towards zero: -0.5
    // becomes -1, not 0. The fraction is lost, so a date read back can be up to a second earlier
    // than the one written.
    const auto unix = static_cast<std::time_t>(std::floor(date.unixTime()));
    std::tm parts{};
    ::gmtime_r(&unix, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Accepts just the form wholeSeconds() writes, such as 2024-05-06T07:08:09Z, which is 20
// characters long.
std::optional<Date> parseWholeSeconds(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int consumed = 0;
    // sscanf returns 6 even when the final Z does not match, because only conversions count. The
    // %n is reached only after the Z, so consumed stays 0 without it; comparing with 20 proves the
    // whole text was read.
    if (text.size() != 20 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &year, &month, &day, &hour, &minute,
                    &second, &consumed) != 6 ||
        consumed != 20)
        return std::nullopt;
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    std::tm parts{};
    // tm_year counts from 1900 and tm_mon from 0, so May 2024 is stored as 124 and 4.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC, matching gmtime_r above; mktime would shift the moment by the
    // local time zone.
    return Date::fromUnixTime(static_cast<double>(::timegm(&parts)));
}

// The reference points into object, so it must not outlive it.
const JSON& required(const JSON& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end())
        throw WidgetStateError(std::string("The widget record has no ") + key + ".");
    return *found;
}

std::string textField(const JSON& object, const char* key) {
    const JSON& value = required(object, key);
    if (!value.is_string())
        throw WidgetStateError(std::string("The widget record's ") + key + " is not a text.");
    return value.get<std::string>();
}

// Takes the value and not the whole record, so decode() can use it for the optional lastSuccess
// too; key serves only for the message.
Date date(const JSON& value, const char* key) {
    const auto parsed =
        value.is_string() ? parseWholeSeconds(value.get<std::string>()) : std::nullopt;
    if (!parsed)
        throw WidgetStateError(std::string("The widget record's ") + key + " is not a date.");
    return *parsed;
}

}  // namespace

WidgetState WidgetState::make(const ScreenStanding::Headline& standing,
                              std::optional<Date> lastSuccess, std::int64_t confirmedCopies,
                              Date writtenAt) {
    // The values are matched to members by position, so their order must follow the declaration.
    // The last one, detailed, is true here and false in nothingKnownYet().
    return {standing.text, standing.tone, standing.symbol, lastSuccess, confirmedCopies,
            writtenAt,     true};
}

WidgetState WidgetState::nothingKnownYet() {
    return {localized("Open Tandrel"),
            ScreenStanding::Tone::neutral,
            "circle.dashed",
            std::nullopt,
            0,
            Date::distantPast,
            false};
}

std::optional<std::string> WidgetState::stalenessNote(Date now) const {
    // A record that was never written has no meaningful age, so the question is settled before any
    // dates are compared.
    if (!wasEverWritten()) return std::nullopt;
    return WidgetSummary::stalenessNote(writtenAt, now);
}

std::string WidgetState::encode(const WidgetState& state) {
    JSON object = JSON::object();  // an ordered map: the keys come out sorted
    object["confirmedCopies"] = state.confirmedCopies;
    object["detailed"] = state.detailed;
    object["headline"] = state.headline;
    // A missing date is left out and not written as null; decode() takes an absent key as none but
    // refuses null as not a date.
    if (state.lastSuccess) object["lastSuccess"] = wholeSeconds(*state.lastSuccess);
    object["symbol"] = state.symbol;
    object["tone"] = std::string(ScreenStanding::rawValue(state.tone));
    object["writtenAt"] = wholeSeconds(state.writtenAt);
    return object.dump();
}

WidgetState WidgetState::decode(std::string_view json) {
    // With false as the last argument the parser does not throw; broken text gives a discarded
    // value, which is not an object and fails the next check.
    const JSON object = JSON::parse(json, nullptr, false);
    if (!object.is_object()) throw WidgetStateError("The widget record is not a JSON object.");
    WidgetState state;
    const JSON& copies = required(object, "confirmedCopies");
    // A number written with a fraction, even 3.0, is refused.
    if (!copies.is_number_integer())
        throw WidgetStateError("The widget record's confirmedCopies is not a whole number.");
    state.confirmedCopies = copies.get<std::int64_t>();
    state.headline = textField(object, "headline");
    state.symbol = textField(object, "symbol");
    const auto tone = ScreenStanding::toneFromRawValue(textField(object, "tone"));
    if (!tone) throw WidgetStateError("The widget record's tone is not one of the three.");
    state.tone = *tone;
    state.writtenAt = date(required(object, "writtenAt"), "writtenAt");
    if (const auto found = object.find("lastSuccess"); found != object.end())
        state.lastSuccess = date(*found, "lastSuccess");
    // A record without this key is accepted and keeps the member's default.
    if (const auto found = object.find("detailed"); found != object.end()) {
        if (!found->is_boolean())
            throw WidgetStateError("The widget record's detailed is not true or false.");
        state.detailed = found->get<bool>();
    }
    return state;
}

WidgetSummary::Content WidgetSummary::content(const ScreenStanding::Headline& standing,
                                              std::optional<Date> lastSuccess, std::int64_t copies,
                                              Size size, Date now) {
    Content content{standing.text, std::nullopt, standing.tone == ScreenStanding::Tone::attention,
                    now};
    // The medium size has room for the copy count and says so when there was never a backup. Other
    // sizes show the age alone, or no detail without a success.
    if (size == Size::medium) {
        if (!lastSuccess) {
            content.detail = localized("Never backed up.");
        } else {
            const std::string count = Phrasing::grouped(copies);
            content.detail = localized("Backed up %@.", {Phrasing::staleness(*lastSuccess, now)}) +
                             " " + count +
                             (copies == 1 ? " confirmed copy." : " confirmed copies.");
        }
    } else if (lastSuccess) {
        content.detail = localized("Backed up %@", {Phrasing::staleness(*lastSuccess, now)});
    }
    return content;
}

std::optional<std::string> WidgetSummary::stalenessNote(Date asOf, Date now) {
    // An age of exactly staleAfter already gets the note. An asOf later than now gives a negative
    // age and no note.
    if (now.timeIntervalSince(asOf) < staleAfter) return std::nullopt;
    return localized("as of %@", {Phrasing::staleness(asOf, now)});
}

std::string_view WatchSummary::symbol(State state) {
    switch (state) {
        case State::protected_:
            return "checkmark.shield.fill";
        case State::needsAttention:
            return "exclamationmark.shield.fill";
        case State::unknown:
            return "questionmark.circle";
    }
    return {};
}

std::string WatchSummary::shortText(State state) {
    switch (state) {
        case State::protected_:
            return localized("OK");
        case State::needsAttention:
            return localized("Check");
        case State::unknown:
            return "?";
    }
    return {};
}

WatchSummary::State WatchSummary::state(const ScreenStanding::Headline& headline, Date receivedAt,
                                        Date now) {
    const double age = now.timeIntervalSince(receivedAt);
    // Word counts as current from age 0 up to, but not including, trustFor. A negative age, as
    // when the clock was set back, gives unknown. Within that span only the attention tone gives
    // needsAttention; the other tones give protected_.
    if (age < trustFor && age >= 0)
        return headline.tone == ScreenStanding::Tone::attention ? State::needsAttention
                                                                : State::protected_;
    return State::unknown;
}

WatchSummary::Snapshot WatchSummary::snapshot(const WidgetState& record, Date receivedAt,
                                              Date now) {
    // Freshness is judged by receivedAt, when the word arrived, and not by the record's own
    // writtenAt.
    return {record, receivedAt,
            state(ScreenStanding::Headline{record.headline, record.tone, record.symbol}, receivedAt,
                  now)};
}

WatchSummary::Snapshot WatchSummary::Snapshot::nothingHeardYet() {
    return {WidgetState::nothingKnownYet(), Date::distantPast, State::unknown};
}

std::string WatchSummary::Snapshot::sentence(Date now) const {
    // This comes first because nothingHeardYet() is unknown as well, and its receivedAt is
    // distantPast, which would make no sense as a time last heard from.
    if (!state.wasEverWritten())
        return localized("No word from your iPhone yet. Open Tandrel there to pair them.");
    // While the word is current, the record's own headline is shown as it was received.
    if (summary != State::unknown) return state.headline;
    return localized(
        "Out of touch with your iPhone, last heard from %@. This is not the "
        "backup's state, it is how long since the last word about it.",
        {Phrasing::ago(receivedAt, now)});
}

}  // namespace tandrel
