#pragma once
// The icon and the one line the menu-bar item shows, from the screen standing's
// headline, whether a backup is running, and when the last one succeeded.

#include "core/policy/ScreenStanding.hpp"
#include "core/util/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::MenuBarSummary {

// `protected_` stands for the case `protected`, a reserved word here.
enum class Icon { protected_, working, needsAttention, idle };

// The name of the symbol image that shows the icon.
std::string_view symbol(Icon icon);

struct Summary {
    Icon icon;
    std::string line;

    friend bool operator==(const Summary&, const Summary&) = default;
};

Summary summary(const ScreenStanding::Headline& standing, bool isWorking,
                std::optional<Date> lastSuccess, Date now);

// For when no backup is open; its line is looked up once, on first use.
const Summary& nothingOpen();

}  // namespace tandrel::MenuBarSummary
