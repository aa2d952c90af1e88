#pragma once
// The constant byte strings mixed into the handshake's derivations. They never travel
// on the wire, and every device of the system must use exactly these bytes: a peer
// with others can never complete a handshake. Changing one is a protocol change.

#include <string_view>

namespace tandrel::HandshakeLabels {

inline constexpr std::string_view transcript = "tandrel.transcript.v2";
inline constexpr std::string_view deviceSecret = "tandrel.device-secret.v2";
// Each session derivation's info is this prefix followed by one of the four words.
inline constexpr std::string_view sessionPrefix = "tandrel.session.v2.";
inline constexpr std::string_view clientToServerWord = "client-to-server";
inline constexpr std::string_view serverToClientWord = "server-to-client";
inline constexpr std::string_view clientProofWord = "client-proof";
inline constexpr std::string_view serverProofWord = "server-proof";
inline constexpr std::string_view deviceID = "tandrel.device-id.v2";
inline constexpr std::string_view commitment = "tandrel.pairing-commitment.v2";

}  // namespace tandrel::HandshakeLabels
