#pragma once

#include "app/model/central/ProtectionModel.hpp"
#include "app/platform/FileDialogs.hpp"

#include <QString>

class QHBoxLayout;
class QLineEdit;
class QWidget;

namespace tandrel::views {

// The setup forms' folder row: the field (named `fieldName`) bound to the model's
// backup folder text, and "Choose..." (named `buttonName`), whose panel replaces the
// text with the chosen folder; a cancelled panel changes nothing.
QHBoxLayout* backupFolderRow(model::ProtectionModel& model, const qtplatform::FileDialogs& dialogs,
                             QLineEdit* field, const QString& placeholder, const char* fieldName,
                             const char* buttonName, QWidget* parent);

}  // namespace tandrel::views
