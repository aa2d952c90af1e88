/*
 * Represents one offered action as a variant that holds the data belonging to its case. Values are
 * made through the static functions, since the constructor is private, and read back through kind,
 * value or as. The position in the variant doubles as the Kind, so the two lists must keep the
 * same order. Equality and the hash both rest on the case and its payload, which lets actions
 * serve as keys in unordered containers.
 */
#pragma once
// The closed set of things a user can be offered to do about an error. The screens
// decide how each is offered and what taking it does.

#include <cstdint>
#include <string>
#include <variant>

#include "core/model/Identifiers.hpp"

namespace tandrel {

class RecoveryAction {
public:
    // In declaration order, which is also the case index hashing combines.
    enum class Kind {
        // The numbering starts at 0 and has no gaps, as the variant index does. A new case goes at
        // the same position here and in Value, or kind() reports the wrong case for it and those
        // after it.
        connectDestination,
        grantAccess,
        locateFolder,
        freeSpace,
        chooseAnotherDestination,
        changeRetention,
        enterRecoveryKey,
        retry,
        updateTandrel,
        verifyDestination,
        repairFromAnotherDestination,
        viewAffectedFiles,
        contactSupport,
    };

    struct ConnectDestination {
        DestinationID destination;
        std::string name;
        friend bool operator==(const ConnectDestination&, const ConnectDestination&) = default;
    };
    struct GrantAccess {
        std::string folderName;
        friend bool operator==(const GrantAccess&, const GrantAccess&) = default;
    };
    struct LocateFolder {
        SourceID source;
        std::string lastKnownName;
        friend bool operator==(const LocateFolder&, const LocateFolder&) = default;
    };
    struct FreeSpace {
        std::int64_t needed;  // bytes
        friend bool operator==(const FreeSpace&, const FreeSpace&) = default;
    };
    struct VerifyDestination {
        // The same field as in RepairFromAnotherDestination, yet a separate type, so the variant
        // can tell the two cases apart.
        DestinationID destination;
        friend bool operator==(const VerifyDestination&, const VerifyDestination&) = default;
    };
    struct RepairFromAnotherDestination {
        DestinationID destination;  // the location concerned
        friend bool operator==(const RepairFromAnotherDestination&,
                               const RepairFromAnotherDestination&) = default;
    };
    struct ViewAffectedFiles {
        std::int64_t count;
        friend bool operator==(const ViewAffectedFiles&, const ViewAffectedFiles&) = default;
    };
    // A case without payload.
    template <Kind K>
    struct Plain {
        // There are no members to compare, so two values of the same K are always equal. Different
        // K are different types, which gives each plain case its own place in the variant.
        friend bool operator==(const Plain&, const Plain&) = default;
    };

    using Value =
        std::variant<ConnectDestination, GrantAccess, LocateFolder, FreeSpace,
                     Plain<Kind::chooseAnotherDestination>, Plain<Kind::changeRetention>,
                     Plain<Kind::enterRecoveryKey>, Plain<Kind::retry>, Plain<Kind::updateTandrel>,
                     VerifyDestination, RepairFromAnotherDestination, ViewAffectedFiles,
                     Plain<Kind::contactSupport>>;

    // The name is taken by value and moved on, so a caller passing a temporary pays for no extra
    // copy of the string.
    static RecoveryAction connectDestination(DestinationID destination, std::string name) {
        return RecoveryAction(ConnectDestination{destination, std::move(name)});
    }
    static RecoveryAction grantAccess(std::string folderName) {
        return RecoveryAction(GrantAccess{std::move(folderName)});
    }
    static RecoveryAction locateFolder(SourceID source, std::string lastKnownName) {
        return RecoveryAction(LocateFolder{source, std::move(lastKnownName)});
    }
    // The number is stored as given, with no check for zero or negative values.
    static RecoveryAction freeSpace(std::int64_t needed) {
        return RecoveryAction(FreeSpace{needed});
    }
    static RecoveryAction chooseAnotherDestination() {
        return RecoveryAction(Plain<Kind::chooseAnotherDestination>{});
    }
    static RecoveryAction changeRetention() {
        return RecoveryAction(Plain<Kind::changeRetention>{});
    }
    static RecoveryAction enterRecoveryKey() {
        return RecoveryAction(Plain<Kind::enterRecoveryKey>{});
    }
    static RecoveryAction retry() { return RecoveryAction(Plain<Kind::retry>{}); }
    static RecoveryAction updateTandrel() { return RecoveryAction(Plain<Kind::updateTandrel>{}); }
    static RecoveryAction verifyDestination(DestinationID destination) {
        return RecoveryAction(VerifyDestination{destination});
    }
    static RecoveryAction repairFromAnotherDestination(DestinationID destination) {
        return RecoveryAction(RepairFromAnotherDestination{destination});
    }
    // A count of zero is accepted too; whether to offer the action at all is left to the caller.
    static RecoveryAction viewAffectedFiles(std::int64_t count) {
        return RecoveryAction(ViewAffectedFiles{count});
    }
    static RecoveryAction contactSupport() { return RecoveryAction(Plain<Kind::contactSupport>{}); }

    // Correct only while Value lists its alternatives in the order of Kind. LocateFolder, for
    // example, is the third alternative, so its index 2 becomes Kind::locateFolder.
    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const Value& value() const { return value_; }
    // The payload of one case, or null for another case.
    template <class Case>
    const Case* as() const {
        // The pointer leads into this object: it must not outlive the action or be used after
        // another value is assigned to it. Asking for a type that is not in Value does not
        // compile.
        return std::get_if<Case>(&value_);
    }

    // The variant compares the case first and the payload second: retry() equals retry(), while
    // freeSpace(10) differs from freeSpace(20).
    friend bool operator==(const RecoveryAction&, const RecoveryAction&) = default;

private:
    // Private and explicit, so a bare payload struct never turns into an action unnoticed.
    explicit RecoveryAction(Value value) : value_(std::move(value)) {}
    Value value_;
};

}  // namespace tandrel

// The case index, then each payload value in order.
template <>
struct std::hash<tandrel::RecoveryAction> {
    // Mixes in nothing that equality ignores, so equal actions have equal hashes provided the
    // identifier hashes keep that rule as well. A field added to a payload should also be added to
    // the visitor, or values differing just there will collide.
    std::size_t operator()(const tandrel::RecoveryAction& action) const noexcept;
};
