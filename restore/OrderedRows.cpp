/*
 * Counts are summed as they arrive, while rows are kept in a map under their place, and collect()
 * joins them in key order. If place 5 hands in before place 3, the rows of 3 still come first.
 */
#include "restore/OrderedRows.hpp"

#include <iterator>

namespace tandrel::restore_detail {

namespace {

template <class Row>
void append(std::vector<Row>& into, std::vector<Row>& from) {
    into.insert(into.end(), std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
}

}  // namespace

void OrderedRows::add(std::uint64_t place, Result rows) {
    const std::lock_guard lock(mutex_);
    counts_.filesRestored += rows.filesRestored;
    counts_.directoriesRestored += rows.directoriesRestored;
    counts_.symlinksRestored += rows.symlinksRestored;
    counts_.hardLinksRestored += rows.hardLinksRestored;
    // A step with counts alone leaves no map entry, so the map grows with the rows reported, not
    // with the files restored.
    if (rows.skipped.empty() && rows.failures.empty() && rows.unpreserved.empty()) return;
    Result& kept = rows_[place];
    append(kept.skipped, rows.skipped);
    append(kept.failures, rows.failures);
    append(kept.unpreserved, rows.unpreserved);
}

OrderedRows::Result OrderedRows::collect() {
    const std::lock_guard lock(mutex_);
    Result result = std::move(counts_);
    for (auto& [place, rows] : rows_) {
        append(result.skipped, rows.skipped);
        append(result.failures, rows.failures);
        append(result.unpreserved, rows.unpreserved);
    }
    rows_.clear();
    // Moving plain numbers does not clear them, so without this a second collect() would count
    // them again.
    counts_ = {};
    return result;
}

}  // namespace tandrel::restore_detail
