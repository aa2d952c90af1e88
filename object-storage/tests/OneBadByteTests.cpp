// The bad-byte table on a folder on this computer's disk; the servers run it in their
// own tests.

#include "object-storage/tests/OneBadByte.hpp"
#include "storage/LocalFolderDestination.hpp"

namespace tandrel::testing {
namespace {

TEST(OneBadByte, CostsOnlyTheFileThatHeldItInAFolder) {
    TemporaryFolder locations;
    int made = 0;
    expectOneBadByteCostsOnlyItsFile([&] {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(),
            locations / ("repository-" + std::to_string(made++)), std::nullopt,
            LocalFolderDestination::Preparation::preparing);
    });
}

}  // namespace
}  // namespace tandrel::testing
