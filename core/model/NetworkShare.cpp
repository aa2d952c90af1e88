/*
 * Classifies a mount source by its text alone and supplies the wording about network shares; a
 * Kind found by kind() can go to advice(), which puts its name() into the sentence.
 */
#include "core/model/NetworkShare.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::NetworkShare {

std::string Kind::name() const {
    switch (value_) {
        case smb:
            return "SMB";
        case afp:
            return "AFP";
        case nfs:
            return "NFS";
        case unknown:
            break;
    }
    return localized("a network share");
}

std::optional<Kind> kind(std::string_view fromMountDevice) {
    std::string device(fromMountDevice);
    for (char& c : device) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (device.starts_with("//") || device.starts_with("smb:")) return Kind::smb;
    if (device.starts_with("afp:")) return Kind::afp;
    if (device.find(":/") != std::string::npos && !device.starts_with("/dev/")) return Kind::nfs;
    return std::nullopt;
}

std::string advice(Kind kind) {
    return localized(
        "%@ works well as a backup location. Two things are worth knowing: a share that "
        "disappears mid backup leaves a partial write that Tandrel cleans up on the next run, and "
        "some servers do not really flush to disk when asked, so a power cut at the server can "
        "lose the most recent moments. Neither is a reason not to use it, and a second location "
        "elsewhere covers both.",
        {kind.name()});
}

const std::string& slowness() {
    // Localized once, on the first call; later calls return a reference to the same text.
    static const std::string text = localized(
        "The first backup to a network share takes considerably longer than to a drive plugged "
        "in directly. Later ones only send what changed, so they are much faster.");
    return text;
}

}  // namespace tandrel::NetworkShare
