#pragma once
// Pairing codes: the short code this computer shows and another device's user types. It
// proves nothing on the wire by itself (the pairing rounds compare it without sending
// it); it only has to be short, hard to mistype and short-lived.

#include "core/util/Date.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::Pairing {

// The letters A to Z without I, L and O, then the digits 2 to 9. The order is part of
// the protocol: a character's position is its digit value.
inline constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
inline constexpr int codeLength = 6;
inline constexpr double codeValidFor = 300;

// What the code is for, and what pairing leaves behind (it names this device's kind).
std::string whatTheCodeDoes();
std::string afterPairing();

// Upper-cased, with every character that is not in the alphabet removed: lenient.
std::string normalise(std::string_view typed);
// Upper-cased with white space removed, exactly six alphabet characters: strict.
bool isWellFormed(std::string_view typed);
// `now` is not before `issuedAt` and less than 300 seconds have passed.
bool isStillValid(Date issuedAt, Date now);
// Whole minutes left, rounded up (1 to 5); nothing once the code is no longer valid.
std::optional<int> minutesLeft(Date issuedAt, Date now);

}  // namespace tandrel::Pairing
