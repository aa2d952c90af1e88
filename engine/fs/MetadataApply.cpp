/*
 * Restores one item's metadata, given its path or an open descriptor. Both forms wrap the item in
 * a Target, which picks the matching system call, and pass it to applyAll. That runs one step per
 * attribute in a fixed order, and each step turns the system's error into an Outcome, so a refused
 * step does not keep the later ones from running. Only the path form examines the item first and
 * throws when that fails.
 */
#include "engine/fs/MetadataApply.hpp"

#include "core/util/UTF8.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <variant>

namespace tandrel::MetadataApply {

namespace {

using RawPOSIX::POSIXError;

// Indexed by the value of Attribute, so the two must keep the same order: a new or moved attribute
// needs the same change here.
constexpr std::string_view attributeTexts[] = {
    "ownership",    "extendedAttributes", "acl", "modificationTime",
    "creationTime", "bsdFlags",           "mode"};

// Set-user-ID and set-group-ID are never restored.
constexpr std::uint16_t forbiddenModeBits = S_ISUID | S_ISGID;

// File capabilities grant privileges like set-user-ID does: never written back.
constexpr std::string_view forbiddenAttributes[] = {"security.capability"};

std::string repaired(std::string_view bytes) {
    return UTF8::repairing({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// The separator goes in only once there is text before it, so a leading empty item leaves no
// trace: "" and "a" give "a".
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty()) text += separator;
        text += item;
    }
    return text;
}

timespec toTimespec(const FileMetadata::Timestamp& time) {
    timespec result{};
    result.tv_sec = static_cast<time_t>(time.seconds);
    result.tv_nsec = static_cast<long>(time.nanoseconds);
    return result;
}

// The item the attributes go to: a path (not followed at its end) or an open descriptor.
class Target {
public:
    // Keeps a view of the path, not a copy, and does not close a descriptor: the caller's path or
    // descriptor must outlive the Target.
    explicit Target(std::variant<std::string_view, int> item) : item_(item) {}

    void chown(std::uint32_t uid, std::uint32_t gid) const {
        // Returning the void call ends the method here, so the std::get<int> below is reached only
        // when the item is a descriptor. The other methods branch the same way.
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::lchown(*path, uid, gid);
        RawPOSIX::fchown(std::get<int>(item_), uid, gid);
    }
    void setxattr(std::string_view name, std::span<const std::uint8_t> value) const {
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::setxattr(*path, name, value);
        RawPOSIX::fsetxattr(std::get<int>(item_), name, value);
    }
    // Unlike the other setters this one hands back a result, because a list can go on in part
    // without an error.
    RawPOSIX::ACLApplication setACL(std::string_view text) const {
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::setACLText(text, *path);
        return RawPOSIX::fsetACLText(text, std::get<int>(item_));
    }
    void setTimes(timespec access, timespec modification) const {
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::setTimes(*path, access, modification);
        RawPOSIX::futimens(std::get<int>(item_), access, modification);
    }
    void setFlags(std::uint32_t flags) const {
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::lchflags(*path, flags);
        RawPOSIX::fchflags(std::get<int>(item_), flags);
    }
    RawPOSIX::Status status() const {
        if (auto* path = std::get_if<std::string_view>(&item_)) return RawPOSIX::lstat(*path);
        return RawPOSIX::fstat(std::get<int>(item_));
    }
    void chmod(std::uint16_t mode) const {
        if (auto* path = std::get_if<std::string_view>(&item_))
            return RawPOSIX::lchmod(*path, mode);
        RawPOSIX::fchmod(std::get<int>(item_), mode);
    }

private:
    std::variant<std::string_view, int> item_;
};

// Runs one all-or-nothing step: applied, or unpreserved with the error's text.
template <class Step>
Outcome attempt(Step&& step) {
    // Fit only for a step that is a single change: had an earlier change in it succeeded, the
    // outcome would still say nothing was preserved.
    try {
        step();
        return Outcome::applied();
    } catch (const POSIXError& error) {
        return Outcome::unpreserved(error.description());
    }
}

Outcome applyOwnership(const FileMetadata& metadata, const Target& target) {
    try {
        target.chown(metadata.uid, metadata.gid);
        return Outcome::applied();
    } catch (const POSIXError& error) {
        // EPERM is what an ordinary process gets when it tries to give an item to another owner,
        // so it is worded as a missing privilege. Other errors keep their own text.
        if (error.errorNumber() == EPERM) {
            return Outcome::unpreserved(
                "ownership restore requires root; this process is not running as root");
        }
        return Outcome::unpreserved(error.description());
    }
}

Outcome applyExtendedAttributes(const FileMetadata& metadata, const Target& target) {
    if (metadata.extendedAttributes.empty()) return Outcome::notApplicable();
    std::vector<std::string> failed;
    // Each attribute is tried on its own, so one that is refused does not cost the ones after it.
    for (const auto& attribute : metadata.extendedAttributes) {
        const bool forbidden =
            std::find(std::begin(forbiddenAttributes), std::end(forbiddenAttributes),
                      attribute.name) != std::end(forbiddenAttributes);
        // A forbidden attribute never reaches the system call, yet counts as failed, so the report
        // still names it as left out.
        const bool set = !forbidden && [&] {
            try {
                target.setxattr(attribute.name, attribute.value);
                return true;
            } catch (const POSIXError&) {
                return false;
            }
        }();
        if (!set) failed.push_back(repaired(attribute.name));
    }
    if (failed.empty()) return Outcome::applied();
    // With three attributes and one failure, 1 < 3 gives partial; with three failures nothing was
    // kept, so the outcome is unpreserved.
    if (failed.size() < metadata.extendedAttributes.size())
        return Outcome::partial("could not set: " + joined(failed, ", "));
    return Outcome::unpreserved("no extended attribute could be set: " + joined(failed, ", "));
}

Outcome applyACL(const FileMetadata& metadata, const Target& target) {
    // An absent list and an empty one are treated alike: the item's present list is left as it is.
    if (!metadata.acl || metadata.acl->empty()) return Outcome::notApplicable();
    const std::string text = UTF8::repairing(*metadata.acl);
    RawPOSIX::ACLApplication application;
    try {
        application = target.setACL(text);
    } catch (const RawPOSIX::ACLApplyError& error) {
        return Outcome::unpreserved(error.description());
    }
    if (application.skippedEntries.empty()) return Outcome::applied();
    const auto skipped = application.skippedEntries.size();
    // Three entries applied and two skipped read "2 of 5" and give partial; none applied and two
    // skipped read "2 of 2" and give unpreserved.
    const auto total = static_cast<std::size_t>(application.appliedCount) + skipped;
    const std::string detail =
        std::to_string(skipped) + " of " + std::to_string(total) + " " +
        "permission entries refer to users or groups this computer does not have, and were " +
        "not applied: " + joined(application.skippedEntries, "; ");
    return application.appliedCount > 0 ? Outcome::partial(detail) : Outcome::unpreserved(detail);
}

Outcome applyModificationTime(const FileMetadata& metadata, const Target& target) {
    // The call sets both times together, so a record without an access time needs some value
    // there: the modification time is used.
    const auto access = toTimespec(metadata.accessTime.value_or(metadata.modificationTime));
    return attempt([&] { target.setTimes(access, toTimespec(metadata.modificationTime)); });
}

Outcome applyFlags(const FileMetadata& metadata, const Target& target) {
    // Zero makes no call at all, so flags the item already carries are not cleared.
    if (metadata.bsdFlags == 0) return Outcome::notApplicable();
    return attempt([&] { target.setFlags(metadata.bsdFlags); });
}

// A recorded 04755 becomes 0755 here: the set-ID bits are dropped without being mentioned in the
// outcome.
Outcome applyMode(const FileMetadata& metadata, const Target& target) {
    // Only permission bits mean anything here; a record never holds more.
    const auto wanted = static_cast<std::uint16_t>(metadata.mode & 07777u & ~forbiddenModeBits);
    try {
        // An item that already has the mode counts as applied without a call, so a system that
        // refuses to change it causes no false loss. The comparison covers the set-ID bits too: an
        // item at 04755 differs from 0755 and gets the chmod.
        if ((target.status().mode & 07777u) == wanted) return Outcome::applied();
    } catch (const POSIXError&) {
        // Unknown: set it anyway.
    }
    return attempt([&] { target.chmod(wanted); });
}

// Each step adds exactly one outcome, even when not applicable, which keeps the report complete
// and in attribute order. The mode must come after the list, since setting an access control list
// can change the permission bits.
Report applyAll(const FileMetadata& metadata, const Target& target) {
    Report report;
    report.outcomes.reserve(std::size(allAttributes));
    report.outcomes.push_back({Attribute::ownership, applyOwnership(metadata, target)});
    report.outcomes.push_back(
        {Attribute::extendedAttributes, applyExtendedAttributes(metadata, target)});
    report.outcomes.push_back({Attribute::acl, applyACL(metadata, target)});
    report.outcomes.push_back(
        {Attribute::modificationTime, applyModificationTime(metadata, target)});
    // This system cannot set a creation time, so there is nothing to put back.
    report.outcomes.push_back({Attribute::creationTime, Outcome::notApplicable()});
    report.outcomes.push_back({Attribute::bsdFlags, applyFlags(metadata, target)});
    report.outcomes.push_back({Attribute::mode, applyMode(metadata, target)});
    return report;
}

}  // namespace

std::string_view text(Attribute attribute) {
    return attributeTexts[static_cast<std::size_t>(attribute)];
}

std::optional<Attribute> attribute(std::string_view text) {
    for (const auto candidate : allAttributes) {
        // The qualified name is needed: the parameter hides the function of the same name.
        if (MetadataApply::text(candidate) == text) return candidate;
    }
    return std::nullopt;
}

// Reports made by apply hold an outcome for each attribute; nothing comes back only for a report
// filled in some other way.
std::optional<Outcome> Report::outcome(Attribute attribute) const {
    for (const auto& entry : outcomes) {
        if (entry.attribute == attribute) return entry.outcome;
    }
    return std::nullopt;
}

Report apply(const FileMetadata& metadata, std::string_view path) {
    try {
        // The result is not used; the call only proves the item can be reached before anything is
        // changed. Without it a missing item would come back as a report of failed steps instead
        // of an Error.
        RawPOSIX::lstat(path);
    } catch (const POSIXError& error) {
        throw Error::pathUnavailable(error.path(), error.description());
    }
    return applyAll(metadata, Target(path));
}

// The descriptor is not examined first, so an unusable one shows up as unpreserved steps in the
// report.
Report apply(const FileMetadata& metadata, int descriptor) {
    return applyAll(metadata, Target(descriptor));
}

}  // namespace tandrel::MetadataApply
