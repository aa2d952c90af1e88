#pragma once
// Which volume held a folder when it was last seen, and why a remembered folder
// cannot be reached now, in one plain sentence. Nothing here throws: whatever
// cannot be read counts as absent.
//
// Linux counts /Volumes/<name>, /media/<user>/<name>, /run/media/<user>/<name> and
// /mnt/<name> as the places where drives appear.

#include "core/util/JSONCodable.hpp"
#include "storage/MountSources.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel {

struct VolumeIdentity {
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    bool isRemovable = false;
    bool isInternal = true;
    // For an identity read for a path, that path exactly as given; for a mounted
    // volume, its mount point.
    std::string lastKnownPath;

    // Why a remembered folder cannot be reached.
    class Absence {
    public:
        enum class Kind {
            driveNotConnected,
            folderMissingOnConnectedDrive,
            driveMovedTo,
            pathMissing
        };

        static Absence driveNotConnected(std::optional<std::string> name);
        static Absence folderMissingOnConnectedDrive(std::optional<std::string> name);
        static Absence driveMovedTo(std::string path, std::optional<std::string> name);
        static Absence pathMissing();

        Kind kind() const { return kind_; }
        const std::optional<std::string>& name() const { return name_; }
        // The new mount point of driveMovedTo; empty otherwise.
        const std::string& path() const { return path_; }

        // The folder itself may still be there: the drive is only away or elsewhere.
        bool isMerelyUnplugged() const;
        std::string sentence() const;

        friend bool operator==(const Absence&, const Absence&) = default;

    private:
        Absence(Kind kind, std::optional<std::string> name, std::string path)
            : kind_(kind), name_(std::move(name)), path_(std::move(path)) {}
        Kind kind_;
        std::optional<std::string> name_;
        std::string path_;
    };

    // The volume holding the path; nothing when the path cannot be examined.
    static std::optional<VolumeIdentity> read(std::string_view at,
                                              const MountSources& sources = MountSources::system());
    // One identity per visible mounted volume, in mount order.
    static std::vector<VolumeIdentity> mountedVolumes(
        const MountSources& sources = MountSources::system());
    // The device or source the file system holding the path is mounted from.
    static std::optional<std::string> mountDevice(
        std::string_view at, const MountSources& sources = MountSources::system());

    static Absence explainAbsence(const VolumeIdentity& of,
                                  const std::vector<VolumeIdentity>& mountedVolumes);
    // Against the volumes mounted now.
    static Absence explainAbsence(std::string_view ofPath,
                                  const MountSources& sources = MountSources::system());

    // "Ready to open": the sentence for a folder that can be opened.
    static const std::string& reachable();

    JSON encode(const JSONEncoding& encoding) const;
    static VolumeIdentity decode(const JSONDecoding& decoding);

    friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

}  // namespace tandrel
