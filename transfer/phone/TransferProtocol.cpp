/*
 * Builds the message through the localization lookup on each call and keeps no copy, so each
 * caller holds its own string.
 */
#include "transfer/phone/TransferProtocol.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::TransferProtocol {

std::string interrupted() {
    return localized(
        "The computer stopped responding, so this stopped too. Nothing was lost and nothing in "
        "the backup was changed. It picks up from where it got to when both are on the same "
        "network again.");
}

}  // namespace tandrel::TransferProtocol
