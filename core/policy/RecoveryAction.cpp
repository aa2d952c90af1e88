/*
 * Computes the hash of a RecoveryAction by mixing the case index into a seed and then visiting the
 * payload, which mixes its own values into the same seed.
 */
#include "core/policy/RecoveryAction.hpp"

#include "core/util/HashCombine.hpp"

namespace tandrel {
namespace {

struct PayloadHasher {
    // A reference, so the visitor's work lands in the caller's variable although its operators are
    // const.
    std::size_t& seed;

    void operator()(const RecoveryAction::ConnectDestination& c) const {
        hashCombineValue(seed, c.destination);
        hashCombineValue(seed, c.name);
    }
    void operator()(const RecoveryAction::GrantAccess& c) const {
        hashCombineValue(seed, c.folderName);
    }
    void operator()(const RecoveryAction::LocateFolder& c) const {
        hashCombineValue(seed, c.source);
        hashCombineValue(seed, c.lastKnownName);
    }
    void operator()(const RecoveryAction::FreeSpace& c) const { hashCombineValue(seed, c.needed); }
    void operator()(const RecoveryAction::VerifyDestination& c) const {
        hashCombineValue(seed, c.destination);
    }
    void operator()(const RecoveryAction::RepairFromAnotherDestination& c) const {
        hashCombineValue(seed, c.destination);
    }
    void operator()(const RecoveryAction::ViewAffectedFiles& c) const {
        hashCombineValue(seed, c.count);
    }
    // The index already tells the plain cases apart, so there is nothing to add.
    template <RecoveryAction::Kind K>
    void operator()(const RecoveryAction::Plain<K>&) const {}
};

}  // namespace
}  // namespace tandrel

std::size_t std::hash<tandrel::RecoveryAction>::operator()(
    const tandrel::RecoveryAction& action) const noexcept {
    std::size_t seed = 0;
    // Without the index, verifyDestination and repairFromAnotherDestination for the same
    // destination would feed in identical values and collide.
    tandrel::hashCombineValue(seed, action.value().index());
    std::visit(tandrel::PayloadHasher{seed}, action.value());
    return seed;
}
