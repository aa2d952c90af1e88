#pragma once
// The model's fields that the status shown in the window, the tray icon and its panel
// are made of; a change of any of them redraws those.

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/model/schedule/Timing.hpp"

namespace tandrel::shell {

template <typename Action>
void onStatusChange(model::ProtectionModel& model, QObject* context, Action action) {
    using M = model::ProtectionModel;
    for (auto signal :
         {&M::phaseChanged, &M::summaryChanged, &M::tickChanged, &M::driveWarningChanged,
          &M::lockWarningChanged, &M::writingRefusedChanged, &M::waitingForLockChanged,
          &M::unreachableWarningChanged, &M::emptySourceWarningChanged, &M::anomalyWarningChanged,
          &M::unstableWarningChanged, &M::sourcesChanged, &M::sourceFolderChanged,
          &M::protectsWholeComputerChanged, &M::reopenProblemChanged,
          &M::locationOfAnotherAccountChanged})
        QObject::connect(&model, signal, context, action);
    QObject::connect(&model.timing(), &model::Timing::scheduleChanged, context, action);
    // The copies count towards the score and the standing.
    QObject::connect(&model.locations(), &model::Locations::locationsChanged, context, action);
}

}  // namespace tandrel::shell
