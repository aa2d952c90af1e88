#include "helper/HelperPlaces.hpp"

#include "core/model/SnapshotMount.hpp"

namespace tandrel {

HelperPlaces HelperPlaces::installed() {
    return {std::string(SnapshotMount::mountRoot), std::string(SnapshotMount::volume),
            std::string(SnapshotMount::store), "/", 0};
}

std::string HelperPlaces::userFolder(uid_t user) const {
    return mountRoot + "/" + std::to_string(user);
}

std::string HelperPlaces::storeEntry(const std::string& id) const {
    return snapshotStore + "/" + id;
}

}  // namespace tandrel
