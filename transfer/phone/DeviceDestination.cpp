/*
 * Supplies the wording for each place a backup can go, and the rule for which of them count as
 * protection. Texts that name the device ask DeviceKinds::word() on every call, so they follow a
 * later setCurrent() and nothing is cached here.
 */
#include "transfer/phone/DeviceDestination.hpp"

#include "core/wording/LocalizedText.hpp"
#include "transfer/phone/DeviceKind.hpp"

namespace tandrel::DeviceDestination {

std::string name(Kind kind) {
    switch (kind) {
        case Kind::nearbyComputer:
            return localized("A computer on this network");
        case Kind::cloudFolder:
            return localized("A cloud folder");
        case Kind::onDevice:
            return localized("This %@", {DeviceKinds::word()});
    }
    // Reached only by a value outside the enumerators; each case above returns.
    return {};
}

// Stated as an exclusion: a kind added later counts as protection unless it is ruled out here.
bool isRealProtection(Kind kind) {
    return kind != Kind::onDevice;
}

std::string explanation(Kind kind) {
    switch (kind) {
        case Kind::nearbyComputer:
            return localized(
                "Sends to a computer running Tandrel, which puts it wherever that computer keeps "
                "its backups. Fastest, and needs both to be awake on the same network.");
        case Kind::cloudFolder:
            return localized(
                "Sends to a folder your %@ can already reach. Works anywhere, and is only a "
                "second copy once the provider has finished uploading it.",
                {DeviceKinds::word()});
        case Kind::onDevice: {
            // Read once, so that both placeholders name the same device even if another thread
            // changes the kind meanwhile.
            const std::string word = DeviceKinds::word();
            return localized(
                "Waiting on this %1$@ until it can be sent. This is not a backup: if the %2$@ "
                "is lost or broken, it goes with it.",
                {word, word});
        }
    }
    return {};
}

// The fixed "An" fits because both possible words, iPhone and iPad, begin with a vowel.
std::string whyNotADrive() {
    return localized(
        "An %@ cannot write to a USB drive or a network share the way a computer can: iOS does "
        "not allow an app to reach them. It can send to a computer running Tandrel, which can "
        "reach all of those, or to a cloud folder.",
        {DeviceKinds::word()});
}

std::string backgroundLimit() {
    return localized(
        "iOS stops apps that run too long in the background, so a large first backup needs the "
        "app open. It continues where it stopped each time you come back, and later backups are "
        "small enough to finish on their own.");
}

}  // namespace tandrel::DeviceDestination
