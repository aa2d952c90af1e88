// The user's answer to the unusual-change warning: the anomaly holds the engine placed
// are cleared, so that older backups may be pruned again.

#include "app/model/central/ProtectionModel.hpp"
#include "core/wording/LocalizedText.hpp"
#include "repository/Repository.hpp"
#include "repository/store/RepositoryPresentation.hpp"

namespace tandrel::model {

void ProtectionModel::acknowledgeAnomaly() {
    setAnomalyWarning(std::nullopt);
    if (!repository_) return;
    // The holds are listed and rewritten away from this thread, one after the other,
    // in the repository that was open when the user answered.
    acknowledging_->start(CancellableWork::Priority::utility, [this, repository = repository_](
                                                                  std::stop_token) {
        try {
            for (const RetentionHold& hold : repository->activeHolds()) {
                if (hold.reason.kind() != HoldReason::Kind::anomalyDetected) continue;
                RetentionHold cleared = hold;
                cleared.clearedAt = environment_.clock.now().repositoryPrecision();
                repository->addHold(cleared);
            }
        } catch (...) {
            // Holds cleared before the failure stay cleared; the rest keep protecting.
            const std::string sentence =
                localized("That could not be recorded, so older backups are still being kept. ") +
                RepositoryPresentation::sentence(std::current_exception());
            try {
                gate_.call([&] {
                    if (repository_ == repository) setAnomalyWarning(sentence);
                });
            } catch (const ModelGone&) {
            }
        }
    });
}

}  // namespace tandrel::model
