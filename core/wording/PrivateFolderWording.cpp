/*
 * Builds what the person reads when a private folder cannot be used. sentence() starts with
 * cause(), which picks the text for the kind of fault, then adds where a link led and at most one
 * piece of advice. sentences() joins the results for several faults into one paragraph. Nothing is
 * kept between calls; the wording depends on the fault and on what localized() returns.
 */
#include "core/wording/PrivateFolderWording.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::PrivateFolderWording {
namespace {

using Kind = PrivateFolder::Fault::Kind;

std::string cause(const PrivateFolder::Fault& fault) {
    switch (fault.kind) {
        case Kind::notAFullPath:
            return localized("“%@” is not a full path, so it names no one folder.", {fault.at});
        case Kind::anotherAccount:
            return localized("“%@” belongs to another account (%@).", {fault.at, fault.owner});
        case Kind::othersMayWrite:
            return localized("Other accounts may make and remove things in “%@”.", {fault.at});
        case Kind::missing:
            return localized("“%@” does not exist.", {fault.at});
        case Kind::notAFolder:
            return localized("“%@” is not a folder.", {fault.at});
        case Kind::tooManyLinks:
            return localized("“%@” leads through too many links.", {fault.at});
        case Kind::readOnly:
            return localized(
                "“%@” cannot be made or changed: the disk it is on is mounted read only.",
                {fault.at});
        case Kind::failed:
            // Leaves the switch for the general sentence below, the one that shows the error text.
            break;
    }
    return localized("“%@” cannot be used (%@).", {fault.at, fault.error});
}

}  // namespace

std::string sentence(const PrivateFolder::Fault& fault) {
    std::string said = cause(fault);
    if (fault.link)
        said += " " + localized("Tandrel came to it through the link “%@”, which leads to “%@”.",
                                {*fault.link, fault.linkTarget});
    // The first branch that fits wins, so a fault gets one piece of advice at most. Changing the
    // item itself comes before changing the link to it, and a failed fault with no link that is
    // not yoursToChange gets no advice.
    if (fault.yoursToChange && fault.kind == Kind::othersMayWrite)
        said += " " + localized("Allow only your account to write in it.");
    else if (fault.yoursToChange)
        said += " " + localized("Move it out of the way.");
    else if (fault.link)
        said += " " + localized(
                          "Point that link at a folder of your own, or put a folder of "
                          "your own in its place.");
    else if (fault.kind == Kind::readOnly)
        said += " " + localized("Mount that disk for reading and writing.");
    return said;
}

std::string sentences(const std::vector<PrivateFolder::Fault>& faults) {
    std::string said;
    for (const PrivateFolder::Fault& fault : faults) {
        // The space goes between faults only, so an empty list gives an empty string.
        if (!said.empty()) said += " ";
        said += sentence(fault);
    }
    return said;
}

}  // namespace tandrel::PrivateFolderWording
