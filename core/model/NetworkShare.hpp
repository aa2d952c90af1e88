#pragma once
// Whether a backup location lives on a network file share, judged from the source its
// volume is mounted from, and what to know about backing up to one. On Linux the
// source is the mount table's (storage's VolumeIdentity::mountDevice): "//server/share"
// for SMB/CIFS, "server:/export" for NFS, "/dev/..." for a local disk.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

namespace NetworkShare {

class Kind {
public:
    // `unknown` is never the result of classifying a source; callers use it for a
    // share of no known protocol.
    enum Value : std::uint8_t { smb, afp, nfs, unknown };
    constexpr Kind(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The protocol's name for sentences: "SMB", "AFP", "NFS", or "a network share".
    std::string name() const;

private:
    Value value_;
};

// The share's protocol, or nothing when the volume is not a network share. Decided on
// the lower-cased source: "//" or "smb:" first is SMB, "afp:" first is AFP, and ":/"
// anywhere but in a "/dev/" path is NFS.
std::optional<Kind> kind(std::string_view fromMountDevice);

// What is worth knowing about backing up to a share of this kind.
std::string advice(Kind kind);

// Why the first backup to a share is slow and later ones are not.
const std::string& slowness();

}  // namespace NetworkShare
}  // namespace tandrel

template <>
struct std::hash<tandrel::NetworkShare::Kind> {
    std::size_t operator()(tandrel::NetworkShare::Kind kind) const noexcept {
        return static_cast<std::size_t>(static_cast<tandrel::NetworkShare::Kind::Value>(kind));
    }
};
