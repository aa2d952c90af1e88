#pragma once
// What the model's facts add up to: the conditions behind the overall headline, the
// single most urgent warning, the tray's summary, the count of confirmed copies, the
// protection score, whether a backup can start now, and the widget record written for
// the desktop's widgets into the application's shared data folder.

#include "app/model/central/ProtectionModel.hpp"
#include "core/policy/ProtectionScore.hpp"
#include "core/policy/ScreenStanding.hpp"
#include "core/wording/MenuBarSummary.hpp"
#include "core/wording/WidgetState.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace tandrel::model::ModelStatus {

ScreenStanding::Conditions conditions(const ProtectionModel& model);
// The whole computer, or at least one folder, is chosen to be backed up.
bool protectsAnyFolder(const ProtectionModel& model);
// The headline of the conditions, unless the open backup's location belongs to another
// account: never "protected" then, whatever the schedule says, nor while a copy takes
// no backups.
ScreenStanding::Headline headline(const ProtectionModel& model);
// The first copy that takes no backups until the person decides (another backup there,
// backups the main one lacks, an update that failed): its title.
std::optional<std::string> copyWaitingForPerson(const ProtectionModel& model);
// The first copy that holds a newer state of the backup than the main location (which
// was put back to an older state of itself): its title.
std::optional<std::string> copyNewerThanPrimary(const ProtectionModel& model);
// No copy is current, and at least one could not be reached when last looked at.
bool noCopyReached(const ProtectionModel& model);
// What the window says of a copy that holds a newer state of the backup than the main
// location, with the two ways on.
std::string primaryOlderSentence(const Locations::Location& copy);
// What the window says of backups whose records do not read; nothing when every one does.
std::optional<std::string> missingRecordsSentence(const Summary& summary);
// Why a backup in another account's location is not backed up to from this one.
std::string anotherAccountsLocationSentence();
// Another account's location, or else the first set of: drive, writer lock, refused
// backup, anomaly, unstable files. The space, power, window, copy and network notes
// never take part.
std::optional<std::string> mostUrgentWarning(const ProtectionModel& model);
// Without an open backup, why the remembered one is not open, or else the nothing-open
// summary; otherwise the headline's, working
// while backing up or restoring (not while verifying).
MenuBarSummary::Summary menuBar(const ProtectionModel& model);
// The confirmed copies of this computer's files: none before it has backed up.
std::int64_t confirmedCopies(ProtectionModel& model);
// The confirmed copies of the open backup, as the list of its locations shows them: a
// backup that holds versions (another computer's too) is in every place that holds it
// whole, whether or not this computer has backed up into it yet.
std::int64_t confirmedCopiesOfTheBackup(ProtectionModel& model);
// Nothing earned while no folder is chosen, or the location is another account's or
// cannot be reached; the only step offered then is choosing a folder, when that earns.
ProtectionScore protectionScore(ProtectionModel& model);
// An open backup, in a location this account can write in, with something chosen to
// back up.
bool canBackUp(const ProtectionModel& model);

// The shared data folder the widgets read: "$XDG_DATA_HOME/tandrel", else
// "~/.local/share/tandrel"; nothing when neither names an absolute folder.
std::optional<std::string> sharedContainer();
// The record for the present moment.
WidgetState widgetState(ProtectionModel& model);
// Replaces "widget-state.json" in `container` atomically, readable by this account
// alone (making the folder if needed, owner only). Nothing is written without a
// container, nor into one that another account could read or redirect (see
// PrivateFolder); a failure leaves the old file and is not reported.
void writeWidgetState(ProtectionModel& model, const std::optional<std::string>& container);

}  // namespace tandrel::model::ModelStatus
