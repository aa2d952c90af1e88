/*
 * Sends a typed or chosen folder to the model and does not write the path into the field: the
 * caller has to copy it back, as CreateForm::refresh does.
 */
#include "app/ui/setup/BackupFolderRow.hpp"

#include "app/ui/widgets/Text.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace tandrel::views {

QHBoxLayout* backupFolderRow(model::ProtectionModel& model, const qtplatform::FileDialogs& dialogs,
                             QLineEdit* field, const QString& placeholder, const char* fieldName,
                             const char* buttonName, QWidget* parent) {
    auto* row = new QHBoxLayout;
    field->setObjectName(QString::fromLatin1(fieldName));
    field->setPlaceholderText(placeholder);
    // textEdited reports typing but not setText, so copying the model's path back into the field
    // starts no loop.
    QObject::connect(field, &QLineEdit::textEdited, parent, [&model](const QString& text) {
        model.setRepositoryPath(text.toStdString());
    });
    row->addWidget(field, 1);
    auto* choose = new QPushButton(fixedText("Choose..."), parent);
    choose->setObjectName(QString::fromLatin1(buttonName));
    choose->setAutoDefault(false);
    // Clicks come after this function has returned, so the dialogs are copied; the model is held
    // by reference and must outlive the parent.
    QObject::connect(choose, &QPushButton::clicked, parent, [&model, dialogs, parent] {
        if (!dialogs.chooseFolder) return;
        if (const auto chosen = dialogs.chooseFolder(parent, {}))
            model.setRepositoryPath(chosen->toStdString());
    });
    row->addWidget(choose);
    return row;
}

}  // namespace tandrel::views
