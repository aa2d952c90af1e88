#include "app/model/status/ModelStatus.hpp"

#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"
#include "platform/files/HomeFolder.hpp"
#include "platform/files/PrivateFile.hpp"
#include "repository/format/RepositoryLayout.hpp"

namespace tandrel::model {

ScreenStanding::Conditions ModelStatus::conditions(const ProtectionModel& model) {
    // A claim refused for a cause no other writer's finishing ends refuses the next
    // backup too: "protected" would promise backups that do not happen.
    const bool refused = model.emptySourceWarning().has_value() || model.writingRefused();
    return {
        model.driveWarning().has_value(),       refused,
        model.anomalyWarning().has_value(),     model.timing().schedule().standing(model.tick()),
        model.unreachableWarning().has_value(), !protectsAnyFolder(model)};
}

bool ModelStatus::protectsAnyFolder(const ProtectionModel& model) {
    return model.backsUpSomething();
}

ScreenStanding::Headline ModelStatus::headline(const ProtectionModel& model) {
    // Whatever its schedule says, a backup nobody here can back up to protects nothing
    // from this account.
    if (model.locationOfAnotherAccount())
        return {localized("This backup belongs to another account"),
                ScreenStanding::Tone::attention, "exclamationmark.triangle.fill"};
    // A main location older than one of its copies is said before anything else about
    // the copies: the next backups would otherwise leave that copy's versions nowhere.
    if (const auto older = copyNewerThanPrimary(model))
        return {localized("This backup is older than its copy at %@", {*older}),
                ScreenStanding::Tone::attention, "exclamationmark.triangle.fill"};
    auto standing = ScreenStanding::headline(conditions(model));
    // A copy that waits for the person keeps none of what is backed up from now on, so
    // the backup as a whole is not what "protected" promises.
    if (standing.tone == ScreenStanding::Tone::good && copyWaitingForPerson(model))
        return {localized("A copy is not taking backups"), ScreenStanding::Tone::attention,
                "exclamationmark.triangle.fill"};
    // Copies that were set up and cannot be reached now leave the backup in one place:
    // "protected" would promise the copies too.
    if (standing.tone == ScreenStanding::Tone::good && noCopyReached(model))
        return {localized("No copy is up to date"), ScreenStanding::Tone::attention,
                "exclamationmark.triangle.fill"};
    return standing;
}

std::optional<std::string> ModelStatus::copyWaitingForPerson(const ProtectionModel& model) {
    using Kind = Locations::Location::State::Kind;
    for (const auto& location : model.locations().locations()) {
        if (location.isPrimary()) continue;
        const auto kind = location.state.kind();
        if (kind == Kind::failed || kind == Kind::foreign || kind == Kind::primaryOlder)
            return location.title();
    }
    return std::nullopt;
}

bool ModelStatus::noCopyReached(const ProtectionModel& model) {
    using Kind = Locations::Location::State::Kind;
    bool anyAway = false;
    for (const auto& location : model.locations().locations()) {
        if (location.isPrimary()) continue;
        const auto kind = location.state.kind();
        if (kind == Kind::current) return false;
        anyAway = anyAway || kind == Kind::notReachable;
    }
    return anyAway;
}

std::optional<std::string> ModelStatus::copyNewerThanPrimary(const ProtectionModel& model) {
    for (const auto& location : model.locations().locations())
        if (location.state.kind() == Locations::Location::State::Kind::primaryOlder)
            return location.title();
    return std::nullopt;
}

std::string ModelStatus::primaryOlderSentence(const Locations::Location& copy) {
    if (copy.state.snapshots() <= 0)
        return localized(
            "This backup is older than its copy at %@: it was put back to an earlier state of "
            "itself. Nothing is written to that copy until you choose: bring the copy's state "
            "back into this backup, or go on from this one and let the copy follow it.",
            {copy.title()});
    return localized(
        "This backup is older than its copy at %@, which holds %@ that this one lacks: it was "
        "put back to an earlier state of itself. Nothing is written to that copy until you "
        "choose: bring them back into this backup, or let them go.",
        {copy.title(), Phrasing::count(copy.state.snapshots(), "backup")});
}

std::optional<std::string> ModelStatus::missingRecordsSentence(const Summary& summary) {
    const auto& missing = summary.unreadableRecords;
    if (missing.empty()) return std::nullopt;
    const std::string first = RepositoryLayout::snapshot(missing.front()).description();
    if (missing.size() == 1)
        return localized(
            "The record of one backup is missing or damaged: %@. Every other backup opens and "
            "restores as usual. Bring it back from a copy that holds it, or run a verification "
            "to see what is intact.",
            {first});
    return localized(
        "The records of %@ are missing or damaged, the first %@. Every other backup opens and "
        "restores as usual. Bring them back from a copy that holds them, or run a verification "
        "to see what is intact.",
        {Phrasing::count(missing.size(), "backup"), first});
}

std::string ModelStatus::anotherAccountsLocationSentence() {
    return localized(
        "This backup's location belongs to another account, so Tandrel cannot write to it from "
        "this one. Back up from the account that made it, or choose a location of your own.");
}

std::optional<std::string> ModelStatus::mostUrgentWarning(const ProtectionModel& model) {
    if (model.locationOfAnotherAccount()) return anotherAccountsLocationSentence();
    for (const auto* warning :
         {&model.unreachableWarning(), &model.driveWarning(), &model.lockWarning(),
          &model.emptySourceWarning(), &model.anomalyWarning(), &model.unstableWarning()})
        if (warning->has_value()) return *warning;
    return std::nullopt;
}

MenuBarSummary::Summary ModelStatus::menuBar(const ProtectionModel& model) {
    if (model.summary().repositoryID.empty()) {
        // The backup left open at the last quit that could not be opened again says so.
        if (const auto& problem = model.reopenProblem())
            return {MenuBarSummary::Icon::needsAttention, *problem};
        return MenuBarSummary::nothingOpen();
    }
    const auto kind = model.phase().kind();
    const bool isWorking = kind == Phase::Kind::backingUp || kind == Phase::Kind::restoring;
    auto summary = MenuBarSummary::summary(headline(model), isWorking,
                                           model.timing().schedule().lastSuccess, model.tick());
    // A backup waiting for another writer to finish is not said to be protected meanwhile:
    // the sentence says what it waits for.
    if (summary.icon == MenuBarSummary::Icon::protected_ && model.backupWaitsForLock() &&
        model.lockWarning())
        return {MenuBarSummary::Icon::idle, *model.lockWarning()};
    return summary;
}

std::int64_t ModelStatus::confirmedCopies(ProtectionModel& model) {
    return model.locations().confirmedCopies(model.timing().schedule().lastSuccess.has_value());
}

std::int64_t ModelStatus::confirmedCopiesOfTheBackup(ProtectionModel& model) {
    return model.locations().confirmedCopies(model.timing().schedule().lastSuccess.has_value() ||
                                             !model.summary().snapshots.empty());
}

namespace {

ProtectionScore scoreOfWhatIsKept(ProtectionModel& model) {
    std::int64_t offsite = 0;
    for (const auto& location : model.locations().locations())
        if (location.cloudNote && location.countsAsCopy) ++offsite;
    return ProtectionScore(
        {ModelStatus::confirmedCopies(model), offsite, model.maintenance().verifiedAt(),
         model.timing().schedule().lastSuccess, model.maintenance().damageFound(),
         model.driveWarning().has_value(), model.anomalyWarning().has_value()},
        model.tick());
}

}  // namespace

ProtectionScore ModelStatus::protectionScore(ProtectionModel& model) {
    // A backup this account cannot write to, or cannot reach, keeps none of this account's
    // files however many copies of it there are: it earns nothing, and none of the usual
    // steps (all of which need a backup that can be written) is offered.
    ProtectionScore nothing({0, 0, std::nullopt, std::nullopt, false, false, false}, model.tick());
    nothing.steps.clear();
    if (model.locationOfAnotherAccount() || model.unreachableWarning()) return nothing;
    auto kept = scoreOfWhatIsKept(model);
    if (protectsAnyFolder(model)) return kept;
    // With no folder chosen the one step that can be taken is choosing one, which brings
    // back what the backup earns.
    if (kept.points > 0)
        nothing.steps.push_back({localized("Add a folder to back up"), kept.points});
    return nothing;
}

bool ModelStatus::canBackUp(const ProtectionModel& model) {
    return model.phase().kind() == Phase::Kind::open && !model.locationOfAnotherAccount() &&
           protectsAnyFolder(model);
}

std::optional<std::string> ModelStatus::sharedContainer() {
    return HomeFolder::sharedData();
}

WidgetState ModelStatus::widgetState(ProtectionModel& model) {
    return WidgetState::make(headline(model), model.timing().schedule().lastSuccess,
                             confirmedCopies(model), model.environment().clock.now());
}

void ModelStatus::writeWidgetState(ProtectionModel& model,
                                   const std::optional<std::string>& container) {
    if (!container) return;
    std::string json;
    try {
        json = WidgetState::encode(widgetState(model));
    } catch (const std::exception&) {
        return;
    }
    // The record tells how this account's backups stand: it is written only into a
    // folder no other account can read or redirect, and for this account alone.
    const PrivateFolder folder = PrivateFolder::open(*container);
    if (!folder.isOpen()) return;
    (void)PrivateFile::replace(folder, std::string(WidgetState::fileName), json);
}

}  // namespace tandrel::model
