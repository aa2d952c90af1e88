#include "core/policy/SelfHealing.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

SelfHealing::Plan SelfHealing::plan(const std::set<std::string>& damagedHere,
                                    const std::set<std::string>& intactThere,
                                    std::string sourceName) {
    // A std::set is already in byte order.
    Plan result{{}, {}, std::move(sourceName), {}, 0};
    for (const std::string& name : damagedHere) {
        (intactThere.contains(name) ? result.repairable : result.lostEverywhere).push_back(name);
    }
    return result;
}

std::string SelfHealing::sentence(const Plan& plan) {
    std::string result;
    const auto add = [&result](const std::string& part) {
        if (!result.empty()) result += " ";
        result += part;
    };
    if (!plan.unindexed.empty()) {
        const std::size_t count = plan.unindexed.size();
        add(
            localized("%@ missing from this backup's index can be listed in it again from %@ own "
                      "contents.",
                      {Phrasing::count(count, "piece"), count == 1 ? "its" : "their"}));
    }
    if (!plan.repairable.empty()) {
        add(localized("%@ can be repaired from %@.",
                      {Phrasing::count(plan.repairable.size(), "damaged piece"), plan.sourceName}));
    }
    if (!plan.lostEverywhere.empty()) {
        const std::size_t lost = plan.lostEverywhere.size();
        add(localized(
            "%@ %@ damaged in every copy Tandrel can reach, so %@ cannot be recovered from here. "
            "Another location, if "
            "you have one, may still have them.",
            {Phrasing::count(lost, "piece"), Phrasing::wasWere(lost), lost == 1 ? "it" : "they"}));
    }
    if (plan.unrestorableVersions > 0) {
        const std::int64_t versions = plan.unrestorableVersions;
        add(
            localized("%@ of this backup cannot be restored whole, and repairing cannot mend %@ "
                      "from here. Another location, if you have one, may still have %@ whole.",
                      {Phrasing::count(versions, "version"), versions == 1 ? "it" : "them",
                       versions == 1 ? "it" : "them"}));
    }
    if (result.empty()) return localized("Nothing needs repairing.");
    return result;
}

}  // namespace tandrel
