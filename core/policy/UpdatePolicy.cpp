#include "core/policy/UpdatePolicy.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

bool UpdatePolicy::shouldCheck(std::optional<Date> lastChecked, Date now, double interval) {
    if (!lastChecked) return true;
    if (*lastChecked > now) return true;
    return now.timeIntervalSince(*lastChecked) >= interval;
}

std::string UpdatePolicy::describe(Activity activity) {
    switch (activity) {
        case Activity::idle:
            return localized("the current task");
        case Activity::backingUp:
            return localized("your backup");
        case Activity::restoring:
            return localized("restoring your files");
        case Activity::verifying:
            return localized("the check");
        case Activity::pruning:
            return localized("clearing old versions");
    }
    return localized("the current task");
}

std::string UpdatePolicy::Standing::sentence(const Clock& clock) const {
    const auto when = [&clock](Date date) { return Phrasing::ago(date, clock.now()); };
    switch (kind()) {
        case Kind::upToDate:
            return localized("Up to date, checked %@.", {when(as<UpToDate>().checked)});
        case Kind::available:
            return localized("Version %@ is available.", {as<Available>().version});
        case Kind::installing:
            return localized("Installing version %@...", {as<Installing>().version});
        case Kind::readyToInstall:
            return localized(
                "Version %@ is downloaded. It installs when Tandrel quits, and never in the middle "
                "of a "
                "backup.",
                {as<ReadyToInstall>().version});
        case Kind::waitingUntilIdle: {
            const auto& waiting = as<WaitingUntilIdle>();
            return localized("Version %@ is ready and will install when %@ has finished.",
                             {waiting.version, describe(waiting.because)});
        }
        case Kind::couldNotCheck: {
            const auto& failed = as<CouldNotCheck>();
            if (!failed.lastSuccessful)
                return localized("Could not check for updates. %@", {failed.reason});
            return localized("Could not check for updates. %@ Last checked %@.",
                             {failed.reason, when(*failed.lastSuccessful)});
        }
        case Kind::neverChecked:
            return localized("Updates: first check is due.");
        case Kind::handledByTheAppStore:
            return localized("Updates arrive through the App Store.");
    }
    return localized("Updates: first check is due.");
}

}  // namespace tandrel
