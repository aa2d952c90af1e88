#pragma once
// A real repository in a local folder under fixed test keys, for restores that read
// what a repository really stores.

#include "crypto/RepositoryKeys.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "repository/Repository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <array>
#include <memory>
#include <string>

namespace tandrel::testing {

inline RepositoryKeys testKeys() {
    std::array<std::uint8_t, 32> master{};
    for (std::size_t i = 0; i < master.size(); ++i)
        master[i] = static_cast<std::uint8_t>(i + 1);
    RepositoryID::Bytes id;
    id.fill(0xA1);
    return RepositoryKeys(SymmetricKey(master), RepositoryID(id));
}

inline std::shared_ptr<Repository> createRepository(const std::string& location, Date now) {
    auto destination = std::make_shared<LocalFolderDestination>(
        DestinationID(UUID::random()), DestinationKind::localFolder(), location, std::nullopt,
        LocalFolderDestination::Preparation::preparing);
    return Repository::create(destination, testKeys(), DeviceID(DeviceID::Bytes{1}), "1.0",
                              std::nullopt, 2, now);
}

}  // namespace tandrel::testing
