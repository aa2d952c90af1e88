#pragma once
// How long the user has been away, from the login manager: the session's IdleHint and
// IdleSinceHint (org.freedesktop.login1). A session that is not idle has been touched
// just now; no login manager or no session means nothing is known, which counts as the
// user being at the machine.

#include "Apps/TandrelMac/model/SchedulingLoop.hpp"
#include "core/util/Clock.hpp"

#include <QString>

namespace tandrel::qtplatform {

class IdleReader final : public model::IdleSource {
public:
    // `systemBus` empty: the system bus.
    explicit IdleReader(const Clock& clock, QString systemBus = {});
    std::optional<double> secondsSinceInput() const override;

private:
    const Clock& clock_;
    QString systemBus_;
};

}  // namespace tandrel::qtplatform
