/*
 * Words what a paired device has sent here, from the date of its last receipt and the bytes held,
 * either of which may be unknown, and explains why this computer cannot open it.
 */
#include "core/model/ReceivedBackup.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel::ReceivedBackup {

std::string sentence(std::optional<Date> lastReceived, std::optional<std::int64_t> bytesHeld,
                     Date now) {
    if (!lastReceived) return localized("Paired, and has not sent anything yet.");
    // "just now" under a minute and for a receipt dated after now.
    const std::string when = Phrasing::ago(*lastReceived, now);
    if (!bytesHeld) return localized("Last sent %@.", {when});
    // The test also guards the cast: a negative count turned unsigned would read as an enormous
    // size, -1 as 18,446,744,073,709,551,615 bytes. Zero and below are worded as nothing held.
    const std::string size =
        *bytesHeld >= 1 ? Phrasing::bytes(static_cast<std::uint64_t>(*bytesHeld)) : "nothing";
    return localized("Last sent %@. %@ here.", {when, size});
}

const std::string& whatTheStoringComputerCannotDo() {
    static const std::string text = localized(
        "This computer stores these and cannot open them: the key belongs to the device that "
        "sent them. To get files back from one, use Tandrel on that device, or open the folder "
        "on any computer with that device's recovery key.");
    return text;
}

}  // namespace tandrel::ReceivedBackup
