#pragma once
// What the helper knows of one mount it made, kept beside the mount's snapshots in
// the store so that it outlives a restart of the helper and of the system: whose it
// is, which process holds it, since when, and each snapshot it made, with the
// subvolume's own id. The helper gives back and deletes only what a record of its
// own names, and only for the owner (or root).

#include "helper/Holder.hpp"
#include "helper/TrustedFolder.hpp"

#include <sys/types.h>

#include <cstddef>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct MountRecord {
    // One snapshot of the mount: its name in the mount's store folder, the subvolume's
    // id (as the kernel reports it, in decimal; empty while the snapshot is being made,
    // since the intent is recorded first) and the place in the mount it is mounted at
    // ("" for the mount folder itself).
    struct Made {
        std::string name;
        std::string subvolume;
        std::string place;
        friend bool operator==(const Made&, const Made&) = default;
    };

    uid_t owner = 0;
    Holder holder;
    std::string snapshot;  // the name the application asked for
    double madeAt = 0;     // seconds since 1970
    std::vector<Made> snapshots;
    std::vector<std::string> live;  // places mounted as they are
    // Asked back (or found abandoned) and being taken apart: no longer the owner's.
    bool givenBack = false;
    // Every snapshot made and mounted; a mount a stopped helper left half made is
    // given back at its next start. Records of earlier versions count as mounted.
    bool mounted = true;

    static constexpr std::string_view fileName = "record.json";
    // The largest record the helper reads back, and so the largest it writes.
    static constexpr std::size_t largest = 1 << 20;
    // What one place (at `place` in the mount, showing the live `source`) may add to a
    // record at most, whether snapshotted or read as it is.
    static std::size_t roomFor(const std::string& place, const std::string& source);

    std::string encode() const;
    // Nothing when the text is not a record of this form.
    static std::optional<MountRecord> decode(std::string_view text);

    // Writes the record into `folder` in place of the one there, whole or not at all;
    // one larger than `largest` is refused. Throws TrustedFolderError.
    void writeIn(const TrustedFolder& folder) const;
    // The record in `folder`; nothing when there is none or it cannot be read.
    static std::optional<MountRecord> readIn(const TrustedFolder& folder);

    friend bool operator==(const MountRecord&, const MountRecord&) = default;
};

}  // namespace tandrel
