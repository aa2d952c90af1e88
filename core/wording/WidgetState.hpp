#pragma once
// What the application tells its widgets, and the watch, about the backup: one small
// record written as JSON into the application's shared data folder every minute and
// after each backup. WidgetSummary words it for a widget.

#include "core/policy/ScreenStanding.hpp"
#include "core/util/Date.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

class WidgetStateError : public std::exception {
public:
    explicit WidgetStateError(std::string detail) : detail_(std::move(detail)) {}
    const char* what() const noexcept override { return detail_.c_str(); }

private:
    std::string detail_;
};

struct WidgetState {
    std::string headline;
    ScreenStanding::Tone tone = ScreenStanding::Tone::neutral;
    std::string symbol;
    std::optional<Date> lastSuccess;
    std::int64_t confirmedCopies = 0;
    Date writtenAt;
    // Written by the application, which knows the whole standing; a record without it
    // (from an older writer) reads as not detailed.
    bool detailed = false;

    // The folder's and file's names: "<data home>/tandrel/widget-state.json".
    static constexpr std::string_view fileName = "widget-state.json";

    static WidgetState make(const ScreenStanding::Headline& standing,
                            std::optional<Date> lastSuccess, std::int64_t confirmedCopies,
                            Date writtenAt);
    // Before the application has ever written one: "Open Tandrel", neutral.
    static WidgetState nothingKnownYet();

    bool wasEverWritten() const { return writtenAt != Date::distantPast; }
    bool needsAttention() const { return tone == ScreenStanding::Tone::attention; }
    // "as of 3 hours ago" once the record is 3 hours old; nothing before, or if never written.
    std::optional<std::string> stalenessNote(Date now) const;

    // Compact JSON with sorted keys; dates as ISO 8601 in UTC with whole seconds (any
    // fraction is dropped). Throws WidgetStateError on reading anything else.
    static std::string encode(const WidgetState& state);
    static WidgetState decode(std::string_view json);

    friend bool operator==(const WidgetState&, const WidgetState&) = default;
};

namespace WidgetSummary {

inline constexpr double staleAfter = 10'800;  // seconds

enum class Size { small, medium };

struct Content {
    std::string headline;
    std::optional<std::string> detail;
    bool needsAttention = false;
    Date asOf;
    friend bool operator==(const Content&, const Content&) = default;
};

Content content(const ScreenStanding::Headline& standing, std::optional<Date> lastSuccess,
                std::int64_t copies, Size size, Date now);
std::optional<std::string> stalenessNote(Date asOf, Date now);

}  // namespace WidgetSummary

// How the watch shows the record it last heard of: trusted for six hours.
namespace WatchSummary {

inline constexpr double trustFor = 21'600;  // seconds

enum class State { protected_, needsAttention, unknown };

std::string_view symbol(State state);
std::string shortText(State state);

struct Snapshot {
    WidgetState state;
    Date receivedAt;
    State summary;

    static Snapshot nothingHeardYet();
    std::string sentence(Date now) const;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

State state(const ScreenStanding::Headline& headline, Date receivedAt, Date now);
Snapshot snapshot(const WidgetState& state, Date receivedAt, Date now);

}  // namespace WatchSummary

}  // namespace tandrel
