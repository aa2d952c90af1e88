#pragma once
// What kind of storage a destination is, and which sync service keeps a cloud folder.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

enum class CloudProvider { iCloudDrive, protonDrive, dropbox, oneDrive, googleDrive, other };

namespace CloudProviders {
// Every provider, in declaration order.
inline constexpr std::array<CloudProvider, 6> allCases = {
    CloudProvider::iCloudDrive, CloudProvider::protonDrive, CloudProvider::dropbox,
    CloudProvider::oneDrive,    CloudProvider::googleDrive, CloudProvider::other};
// The stored text of a provider: its case name.
std::string_view rawValue(CloudProvider provider);
// An exact, case-sensitive match of a raw value; nothing otherwise.
std::optional<CloudProvider> fromRawValue(std::string_view text);
}  // namespace CloudProviders

class DestinationKind {
public:
    enum class Kind { localFolder, externalVolume, networkShare, cloudFolder, synthetic };

    static DestinationKind localFolder() { return DestinationKind(Kind::localFolder); }
    static DestinationKind externalVolume() { return DestinationKind(Kind::externalVolume); }
    static DestinationKind networkShare() { return DestinationKind(Kind::networkShare); }
    static DestinationKind cloudFolder(CloudProvider provider) {
        return DestinationKind(Kind::cloudFolder, provider);
    }
    static DestinationKind synthetic() { return DestinationKind(Kind::synthetic); }

    Kind kind() const { return kind_; }
    // The provider of a cloud folder; nothing for the other kinds.
    std::optional<CloudProvider> provider() const { return provider_; }

    friend bool operator==(const DestinationKind&, const DestinationKind&) = default;

private:
    explicit DestinationKind(Kind kind, std::optional<CloudProvider> provider = std::nullopt)
        : kind_(kind), provider_(provider) {}

    Kind kind_;
    std::optional<CloudProvider> provider_;
};

}  // namespace tandrel

template <>
struct std::hash<tandrel::DestinationKind> {
    std::size_t operator()(const tandrel::DestinationKind& kind) const noexcept;
};
