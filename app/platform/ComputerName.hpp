#pragma once
// The name people gave this computer, as the desktop shows it: the login system's
// pretty host name (org.freedesktop.hostname1, such as "Ann's Laptop"), else the
// host name. Asked in one place, so the backups, the receiving section and pairing
// all name the computer alike.

#include <QString>

#include <optional>
#include <string>

namespace tandrel::qtplatform::ComputerName {

// hostnamed starts on demand; a bus that does not answer within this counts as no answer.
inline constexpr int answerWithinMilliseconds = 2'000;

// The pretty host name, else the host name; nothing when neither is set. `systemBus`
// empty: the system bus.
std::optional<std::string> read(const QString& systemBus = {});

// read(), else "This computer": how the computer names itself to its own backups and
// to the devices that send to it.
std::string orThisComputer(const QString& systemBus = {});

// read(), else "A computer": how it introduces itself to another computer it pairs with.
std::string orAComputer(const QString& systemBus = {});

}  // namespace tandrel::qtplatform::ComputerName
