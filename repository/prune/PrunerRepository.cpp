#include "repository/prune/Pruner.hpp"

#include "repository/store/RepositoryState.hpp"

namespace tandrel {

std::optional<Pruner::MarkReport> Pruner::plan(Repository& repository) {
    std::optional<MarkReport> report;
    repository.state().pruning(false, {}, [&](Store& store) { report = plan(store); });
    return report;
}

Pruner::MarkReport Pruner::mark(Repository& repository, const RetentionPolicy& policy,
                                const std::vector<RetentionHold>& holds, Date now) {
    // Planned on what the location holds now, never on a view another writer changed
    // since: packs it wrote would look unneeded, and packs it removed needed.
    repository.reload();
    MarkReport report;
    repository.state().pruning(false, {},
                               [&](Store& store) { report = mark(store, policy, holds, now); });
    return report;
}

Pruner::SweepReport Pruner::sweep(Repository& repository, const RetentionPolicy& policy,
                                  const std::vector<RetentionHold>& holds, Date now,
                                  std::string_view deviceName) {
    SweepReport report;
    repository.state().pruning(true, deviceName,
                               [&](Store& store) { report = sweep(store, policy, holds, now); });
    return report;
}

}  // namespace tandrel
