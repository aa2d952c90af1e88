#pragma once
// What this computer knows about a paired device that sends its backups here, and
// what it cannot do with them.

#include "core/util/Date.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::ReceivedBackup {

// "Last sent 3 hours ago. 1.2 GB here.": when the device last sent something and how
// much this computer holds for it; "Paired, and has not sent anything yet." before
// the first, whatever is held.
std::string sentence(std::optional<Date> lastReceived, std::optional<std::int64_t> bytesHeld,
                     Date now);

// That this computer stores such backups without being able to open them.
const std::string& whatTheStoringComputerCannotDo();

}  // namespace tandrel::ReceivedBackup
