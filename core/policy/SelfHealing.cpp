#include "core/policy/SelfHealing.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

namespace tandrel {

SelfHealing::Plan SelfHealing::plan(const std::set<std::string>& damagedHere,
                                    const std::set<std::string>& intactThere,
                                    std::string sourceName) {
    // A std::set is already in byte order.
    Plan result{{}, {}, std::move(sourceName)};
    for (const std::string& name : damagedHere) {
        (intactThere.contains(name) ? result.repairable : result.lostEverywhere).push_back(name);
    }
    return result;
}

std::string SelfHealing::sentence(const Plan& plan) {
    std::string result;
    if (!plan.repairable.empty()) {
        result =
            localized("%@ can be repaired from %@.",
                      {Phrasing::count(plan.repairable.size(), "damaged piece"), plan.sourceName});
    }
    if (!plan.lostEverywhere.empty()) {
        const std::size_t lost = plan.lostEverywhere.size();
        if (!result.empty()) result += " ";
        result += localized(
            "%@ %@ damaged in every copy Tandrel can reach, so %@ cannot be recovered from here. "
            "Another location, if "
            "you have one, may still have them.",
            {Phrasing::count(lost, "piece"), Phrasing::wasWere(lost), lost == 1 ? "it" : "they"});
    }
    if (result.empty()) return localized("Nothing needs repairing.");
    return result;
}

}  // namespace tandrel
