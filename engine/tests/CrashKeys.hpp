#pragma once
// The fixed keys shared by the crash test and the backup process it kills.

#include "core/model/Identifiers.hpp"
#include "crypto/RepositoryKeys.hpp"

#include <array>

namespace tandrel::testing {

inline RepositoryKeys crashKeys() {
    std::array<std::uint8_t, 32> master{};
    for (std::size_t i = 0; i < master.size(); ++i)
        master[i] = static_cast<std::uint8_t>(0x40 + i);
    RepositoryID::Bytes repository;
    repository.fill(0x5a);
    return RepositoryKeys(SymmetricKey(master), RepositoryID(repository));
}

inline const DeviceID crashDevice(DeviceID::Bytes{0xc1, 0xc2});

}  // namespace tandrel::testing
