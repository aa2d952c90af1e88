// The ways on from a main location older than one of its copies: bringing what only the
// copy holds back into it, or letting that go by the person's choice. Either changes the
// main location's list, so the backup is read again and the copies brought in step.

#include "app/model/central/ProtectionModel.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "repository/Repository.hpp"
#include "repository/replicate/Replicator.hpp"
#include "repository/store/RepositoryPresentation.hpp"

namespace tandrel::model {
namespace {

std::string broughtBackSentence(const Replicator::BroughtBack& brought, const std::string& from) {
    if (brought.snapshots > 0)
        return localized("Brought back %@ from %@.",
                         {Phrasing::count(brought.snapshots, "backup"), from});
    if (brought.records == 1)
        return localized("Brought back the record of 1 backup from %@.", {from});
    if (brought.records > 1)
        return localized("Brought back the records of %@ from %@.",
                         {Phrasing::count(brought.records, "backup"), from});
    return localized("%@ holds nothing this backup lacks.", {from});
}

}  // namespace

void ProtectionModel::bringBackFrom(const Locations::Location& from) {
    const std::string device = deviceName();
    const Date now = Date::repositoryNow(environment_.clock);
    changeFromCopy(
        from, localized("Bringing back what only %@ holds...", {from.title()}),
        [this, from, device, now](Repository& repository) {
            return broughtBackSentence(
                Replicator().bringBack(repository, locations_->readingOnly(from), device, now),
                from.title());
        });
}

void ProtectionModel::letGoWhatOnlyCopyHolds(const Locations::Location& from) {
    const std::string device = deviceName();
    const Date now = Date::repositoryNow(environment_.clock);
    changeFromCopy(
        from, localized("Letting go of what only %@ holds...", {from.title()}),
        [this, from, device, now](Repository& repository) {
            const std::int64_t letGo =
                Replicator().letGo(repository, *locations_->readingOnly(from), device, now);
            // Other copies may hold the same versions; each of them follows this backup too.
            return letGo > 0
                       ? localized("Let go of %@ that this backup lacked; every copy follows it.",
                                   {Phrasing::count(letGo, "backup")})
                       : localized("This backup now goes on from its own state; %@ follows it.",
                                   {from.title()});
        });
}

void ProtectionModel::changeFromCopy(const Locations::Location& from, std::string working,
                                     std::function<std::string(Repository&)> change) {
    const auto repository = repository_;
    const auto keys = keys_;
    // One change of the main location's list at a time: a second press while one runs
    // would only wait for the lock and then work from what the first left.
    if (!repository || !keys || locations_->changingFrom()) return;
    const std::string forRepository = summary_.repositoryID;
    locations_->setChangingFrom(Locations::ChangeFromCopy{from, std::move(working)});
    errands_.run([this, repository, keys, forRepository, id = from.id, change = std::move(change)] {
        std::string sentence;
        bool changed = false;
        try {
            if (const auto& before = locations_->services().beforeCopying) before(id);
            sentence = change(*repository);
            changed = true;
        } catch (const ModelGone&) {
            return;
        } catch (...) {
            sentence = RepositoryPresentation::sentence(std::current_exception());
        }
        if (changed) {
            try {
                refresh();
            } catch (const ModelGone&) {
                return;
            } catch (...) {
                // The list is read again by the next backup.
            }
            // Every copy is looked at again before anything is written to it.
            locations_->updateAllNow(repository, keys, true, forRepository);
        }
        gate_.call([&] {
            locations_->setChangingFrom(std::nullopt);
            if (repository_ != repository) return;
            locations_->setLastMessage(sentence);
            locations_->setLastFailed(!changed);
        });
    });
}

}  // namespace tandrel::model
