#pragma once
// States the sample backup never reaches by itself, staged for the pictures that show
// them through the model's own fields: nothing is saved, and nothing is reached.

#include "app/model/central/ProtectionModel.hpp"

namespace tandrel::screenshots::StagedStates {

// The program as if started from a temporary copy of itself.
void runFromTemporaryCopy(model::ProtectionModel& model);
// The program where its bundle really lies again.
void runFromItsBundle(model::ProtectionModel& model);
// Lists a copy in a bucket, current, and one on a WebDAV server, a backup behind, after
// the model's locations, without keeping the list.
void addRemoteCopies(model::ProtectionModel& model);

}  // namespace tandrel::screenshots::StagedStates
