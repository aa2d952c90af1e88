/*
 * Words the pairing explanations, cleans up or checks a typed code, and works out how long a code
 * lasts. Both text functions upper-case before they compare, because the alphabet holds capitals
 * only, and both walk user-perceived characters rather than bytes.
 */
#include "transfer/phone/Pairing.hpp"

#include "core/wording/LocalizedText.hpp"
#include "platform/text/CaseMapping.hpp"
#include "platform/text/Characters.hpp"
#include "transfer/phone/DeviceKind.hpp"

#include <cmath>

namespace tandrel::Pairing {
namespace {

// A user-perceived character that is one alphabet character and nothing more (an
// accented letter is a different character, not its base letter).
bool isAlphabetCharacter(std::string_view character) {
    return character.size() == 1 && alphabet.find(character[0]) != std::string_view::npos;
}

}  // namespace

std::string whatTheCodeDoes() {
    return localized(
        "The code stops another device on this network from pairing with your computer without "
        "you knowing. It is not a password: anybody who can read your screen can use it, which "
        "is why it expires in five minutes and works once.");
}

std::string afterPairing() {
    return localized(
               "After pairing, the two remember each other and the code is never needed "
               "again. ") +
           localized("Removing a paired %@ on the computer stops it immediately.",
                     {DeviceKinds::word()});
}

// Drops what isWellFormed would refuse: "abc-234" becomes "ABC234" here, while the strict check
// fails at the hyphen. The result can have any length, even none.
std::string normalise(std::string_view typed) {
    const std::string upper = CaseMapping::uppercased(typed);
    std::string kept;
    for (const auto character : text::characters(upper)) {
        if (isAlphabetCharacter(character)) kept += character;
    }
    return kept;
}

bool isWellFormed(std::string_view typed) {
    const std::string upper = CaseMapping::uppercased(typed);
    int count = 0;
    for (const auto character : text::characters(upper)) {
        if (text::isWhiteSpace(character)) continue;
        if (!isAlphabetCharacter(character)) return false;
        ++count;
    }
    return count == codeLength;
}

// A clock set back to before the issue time makes the code invalid. An age of 0 seconds passes;
// exactly 300 does not.
bool isStillValid(Date issuedAt, Date now) {
    return now >= issuedAt && now.timeIntervalSince(issuedAt) < codeValidFor;
}

std::optional<int> minutesLeft(Date issuedAt, Date now) {
    if (!isStillValid(issuedAt, now)) return std::nullopt;
    // The check above keeps the remainder above 0 and at most 300, so the result is never 0: at 61
    // seconds, 239 / 60 rounds up to 4, and at 299, 1 / 60 rounds up to 1.
    return static_cast<int>(std::ceil((codeValidFor - now.timeIntervalSince(issuedAt)) / 60));
}

}  // namespace tandrel::Pairing
