/*
 * Turns two counts of backups into a progress line and a yes or no.
 */
#include "core/model/HistorySearch.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel::HistorySearch {

std::string progress(std::int64_t searched, std::int64_t total) {
    return localized("Read %lld of %lld backups", {searched, total});
}

bool mayReportNothingFound(std::int64_t searched, std::int64_t total) {
    // 0 of 0 passes the first test, so the second is needed.
    return searched >= total && total > 0;
}

}  // namespace tandrel::HistorySearch
