#pragma once
// How long the user has been away from the machine. Desktops tell it in different
// ways, asked in this order, the first that answers deciding:
//   GNOME's idle monitor (org.gnome.Mutter.IdleMonitor, on the session bus);
//   the screen saver service of KDE and others (org.freedesktop.ScreenSaver);
//   the X server's screen saver extension, in an X session;
//   the login manager's idle hint (org.freedesktop.login1), which many desktops never
//   set and which tells when idleness was declared rather than the last input; a hint
//   that was never set (no idle-since time) does not answer.
// When none answers nothing is known, and the scheduling loop decides what that means.

#include "app/platform/SessionSources.hpp"
#include "core/util/Clock.hpp"

#include <QString>

#include <optional>
#include <string>

namespace tandrel::qtplatform {

class IdleReader final : public IdleSource {
public:
    struct Places {
        QString sessionBus;  // empty: the session bus
        QString systemBus;   // empty: the system bus
        // The X display to ask; nothing: none (a Wayland session, where the X server
        // sees only its own clients' input and would tell of idleness that is not).
        std::optional<std::string> xDisplay;

        // This session's: the standard buses, and $DISPLAY unless the session is Wayland.
        static Places current();
    };

    IdleReader(const Clock& clock, Places places);
    explicit IdleReader(const Clock& clock) : IdleReader(clock, Places::current()) {}

    std::optional<double> secondsSinceInput() const override;

    // Each source alone: seconds since the last input, or nothing when it does not answer.
    std::optional<double> fromIdleMonitor() const;
    std::optional<double> fromScreenSaver() const;
    std::optional<double> fromXServer() const;
    std::optional<double> fromLoginManager() const;

    // How long a source may take to answer before it counts as not answering; the
    // scheduling loop asks on a worker and waits for the answer before it decides.
    static constexpr int answerWithinMilliseconds = 2'000;

private:
    const Clock& clock_;
    Places places_;
};

}  // namespace tandrel::qtplatform
