/*
 * Builds the version text from two entries of the bundle's info, falling back to a fixed text when
 * the short version is absent or empty, even if a build number exists.
 */
#include "core/model/AppVersion.hpp"

namespace tandrel {

std::string AppVersion::current(const Bundle& bundle) {
    if (!bundle.info) return std::string(unknown);
    const auto shortVersion = bundle.info->find("CFBundleShortVersionString");
    if (shortVersion == bundle.info->end() || shortVersion->second.empty())
        return std::string(unknown);
    const auto build = bundle.info->find("CFBundleVersion");
    if (build != bundle.info->end() && !build->second.empty() &&
        build->second != shortVersion->second)
        return shortVersion->second + " (" + build->second + ")";
    return shortVersion->second;
}

}  // namespace tandrel
