/*
 * Keeps the paired devices and at most one pairing code, and words the reasons for turning a
 * device away. A code is set by offerCode(), taken by claimCode() and ended by add() or
 * retireCode(); these methods set and clear liveCode and codeIssuedAt together, while codeInUse
 * marks a code that has been claimed. A device that has paired is later looked up by device(),
 * through an ID derived from its secret.
 */
#include "transfer/PairingDesk.hpp"

#include "core/wording/LocalizedText.hpp"
#include "transfer/Handshake.hpp"
#include "transfer/phone/Pairing.hpp"

#include <algorithm>

namespace tandrel {

std::string PairingDesk::Device::id() const {
    return Handshake::deviceID(secret.span());
}

// Has to stay the inverse of kindFromRawValue(). Everything other than mac is written as "phone",
// so a further kind needs its own branch here.
std::string PairingDesk::Device::rawValue(Kind kind) {
    return kind == Kind::mac ? "mac" : "phone";
}

// The match is exact and case-sensitive: "mac" gives Kind::mac, while "Mac" gives nothing.
std::optional<PairingDesk::Device::Kind> PairingDesk::Device::kindFromRawValue(
    std::string_view text) {
    if (text == "phone") return Kind::phone;
    if (text == "mac") return Kind::mac;
    return std::nullopt;
}

std::string PairingDesk::Device::symbol(Kind kind) {
    return kind == Kind::mac ? "desktopcomputer" : "iphone";
}

// The secret is copied into a byte vector because that is the type decode() reads back; the two
// have to change together.
JSON PairingDesk::Device::encode(const JSONEncoding& encoding) const {
    return JSON{{"name", name},
                {"secret", encoding.encode(std::vector<std::uint8_t>(secret.span().begin(),
                                                                     secret.span().end()))},
                {"kind", rawValue(kind)}};
}

PairingDesk::Device PairingDesk::Device::decode(const JSONDecoding& decoding) {
    Device device;
    device.name = decoding.decode<std::string>("name");
    device.secret = SecureBytes(decoding.decode<std::vector<std::uint8_t>>("secret"));
    const JSONDecoding kind = decoding["kind"];
    const auto parsed = kindFromRawValue(kind.decode<std::string>());
    // The next line reads `parsed` without another check, so it relies on dataCorrupted() not
    // returning.
    if (!parsed) kind.dataCorrupted("Cannot initialize Kind from invalid String value.");
    device.kind = *parsed;
    return device;
}

// description() switches on kind_, so kind_ must stay declared before sentence_ in the class:
// members are initialised in the order of declaration.
PairingDesk::Refusal::Refusal(Kind kind) : kind_(kind), sentence_(description()) {}

std::string PairingDesk::Refusal::rawValue() const {
    switch (kind_) {
        case Kind::notPairing:
            return "notPairing";
        case Kind::codeExpired:
            return "codeExpired";
        case Kind::busy:
            return "busy";
        case Kind::wrongCode:
            return "wrongCode";
        case Kind::interrupted:
            return "interrupted";
        case Kind::unknownDevice:
            return "unknownDevice";
        case Kind::needsNewerApp:
            return "needsNewerApp";
    }
    // Reached only when no case matched. A new kind without a case above would get an empty name.
    return {};
}

std::optional<PairingDesk::Refusal::Kind> PairingDesk::Refusal::fromRawValue(
    std::string_view text) {
    // Each kind is tried through rawValue(), so the names are spelled in one place. A new kind has
    // to be added to this list too, or its name would not be recognised. "busy" matches on the
    // third try; an unknown text falls through to nothing.
    for (const Kind kind : {Kind::notPairing, Kind::codeExpired, Kind::busy, Kind::wrongCode,
                            Kind::interrupted, Kind::unknownDevice, Kind::needsNewerApp}) {
        if (Refusal(kind).rawValue() == text) return kind;
    }
    return std::nullopt;
}

std::string PairingDesk::Refusal::description() const {
    switch (kind_) {
        case Kind::notPairing:
            return localized(
                "This computer is not showing a pairing code. Choose Pair a Device on the "
                "computer first.");
        case Kind::codeExpired:
            return localized(
                "That code has expired. Choose Pair a Device on the computer for a new one.");
        case Kind::busy:
            return localized(
                "Another device is pairing with this computer right now. Try again in a moment.");
        case Kind::wrongCode:
            return localized(
                "That code did not match, so it no longer works. Choose Pair a Device on the "
                "computer for a new one.");
        case Kind::interrupted:
            return localized(
                "Pairing did not finish, so that code no longer works. Choose Pair a Device on "
                "the computer for a new one.");
        case Kind::unknownDevice:
            return localized(
                "This computer does not recognize this device. Choose Forget, then pair again.");
        case Kind::needsNewerApp:
            return localized(
                "This computer has a newer Tandrel. Update Tandrel on this device, then pair "
                "again.");
    }
    return {};
}

// Covers the same kinds as description(), but speaks to the person at the listening computer, so a
// new kind needs a sentence in both.
std::string PairingDesk::Refusal::seenFromTheComputer() const {
    switch (kind_) {
        case Kind::notPairing:
            return localized("A device tried to pair while no code was showing.");
        case Kind::codeExpired:
            return localized(
                "A device typed a code that had expired. Choose Pair a Device for a new "
                "one.");
        case Kind::busy:
            return localized(
                "A second device tried to pair while another was pairing. The first one "
                "carries on.");
        case Kind::wrongCode:
            return localized(
                "A device typed a code that did not match, so that code no longer works. "
                "Choose Pair a Device for a new one.");
        case Kind::interrupted:
            return localized(
                "A pairing stopped part way, so that code no longer works. Choose Pair a "
                "Device for a new one.");
        case Kind::unknownDevice:
            return localized(
                "A device this computer does not recognize tried to connect, and was turned away.");
        case Kind::needsNewerApp:
            return localized(
                "A device with an older Tandrel tried to connect. Update Tandrel on it, "
                "then pair again.");
    }
    return {};
}

void PairingDesk::offerCode(std::string_view code, Date now) {
    // The code is stored in normalised form, so what a device typed has to be normalised the same
    // way before the two are compared.
    liveCode = Pairing::normalise(code);
    codeIssuedAt = now;
    // Cleared so that the new code can be claimed at once, even if the one it replaces was in use.
    codeInUse = false;
}

void PairingDesk::retireCode() {
    liveCode.reset();
    codeIssuedAt.reset();
    codeInUse = false;
}

// The checks run in a fixed order: no code, then expired, then busy. A code that has run out is
// therefore reported as expired even while a pairing holds it. On success the code stays claimed
// until add(), retireCode() or offerCode() resets it, so a second claim before that gets busy.
std::string PairingDesk::claimCode(Date now) {
    if (!liveCode || !codeIssuedAt) throw Refusal(Refusal::Kind::notPairing);
    if (!Pairing::isStillValid(*codeIssuedAt, now)) {
        retireCode();
        throw Refusal(Refusal::Kind::codeExpired);
    }
    if (codeInUse) throw Refusal(Refusal::Kind::busy);
    codeInUse = true;
    return *liveCode;
}

void PairingDesk::add(Device device) {
    // A code serves one pairing: once a device is recorded, the next one needs a newly offered
    // code.
    retireCode();
    // Both name and kind must match. With phones A and B stored, adding phone A again leaves B,
    // then the new A at the end; a mac named A would stay untouched.
    std::erase_if(devices, [&](const Device& known) {
        return known.name == device.name && known.kind == device.kind;
    });
    devices.push_back(std::move(device));
}

std::optional<PairingDesk::Device> PairingDesk::device(std::string_view withID) const {
    for (const Device& known : devices) {
        // The ID is not stored but derived from the secret on each comparison. The device is
        // returned as a copy, so changing it leaves the list as it was.
        if (Handshake::matches(std::string_view(known.id()), withID)) return known;
    }
    return std::nullopt;
}

void PairingDesk::forget(const Device& device) {
    // Compares secrets, not names, so a device that paired again under the same name with a new
    // secret is not removed by a stale copy of its old entry.
    std::erase_if(devices, [&](const Device& known) {
        return Handshake::matches(known.secret.span(), device.secret.span());
    });
}

}  // namespace tandrel
