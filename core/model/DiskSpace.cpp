/*
 * Compares the free space with the estimate in a fixed order: no figure, too little, tight, then
 * fine. The subtraction relies on the too-little case having returned already. The verdict keeps
 * the figures so that its warning can be worded later.
 */
#include "core/model/DiskSpace.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {
namespace {

std::string amount(std::int64_t bytes) {
    // A negative amount is shown as zero, since the cast would turn it into a huge number.
    return Phrasing::bytes(bytes < 1 ? 0 : static_cast<std::uint64_t>(bytes));
}

}  // namespace

DiskSpace::Verdict DiskSpace::check(std::optional<std::int64_t> free, std::int64_t estimated) {
    if (!free) return Verdict::unknown();
    if (*free < estimated) return Verdict::notEnough(*free, estimated);
    // free >= estimated here, so the difference is exact as an unsigned number even
    // where estimated + headroom would overflow.
    const std::uint64_t spare =
        static_cast<std::uint64_t>(*free) - static_cast<std::uint64_t>(estimated);
    // A remainder equal to the headroom is fine; one byte less is tight. When free equals the
    // estimate, spare is 0, which is tight too.
    if (spare < static_cast<std::uint64_t>(headroom)) return Verdict::tight(*free, estimated);
    return Verdict::fine(*free);
}

std::optional<std::string> DiskSpace::Verdict::sentence() const {
    switch (kind_) {
        case Kind::fine:
        case Kind::unknown:
            return std::nullopt;
        case Kind::tight:
            return localized(
                "This backup needs about %@ and there is %@ free. It will fit, but not much else "
                "will.",
                {amount(needed_), amount(free_)});
        case Kind::notEnough:
            return localized(
                "This backup needs about %@ and there is %@ free. Nothing has been changed. Free "
                "some space, or choose somewhere with more room.",
                {amount(needed_), amount(free_)});
    }
    return std::nullopt;
}

}  // namespace tandrel
