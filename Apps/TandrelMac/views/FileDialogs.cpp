/*
 * Supplies the real Qt dialogs behind a set of replaceable functions, and builds the row in which
 * a backup folder is typed or chosen. Callers reach dialogs only through these functions, so tests
 * can put in their own answers. Both ways of naming a folder end in the model's setRepositoryPath.
 */
#include "Apps/TandrelMac/views/FileDialogs.hpp"

#include "Apps/TandrelMac/model/ProtectionModel.hpp"
#include "Apps/TandrelMac/views/Blocks.hpp"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace tandrel::views {

FileDialogs FileDialogs::system() {
    FileDialogs dialogs;
    dialogs.chooseFolder = [](QWidget* parent, const QString& message) -> std::optional<QString> {
        const QString chosen = QFileDialog::getExistingDirectory(parent, message, QString(),
                                                                 QFileDialog::ShowDirsOnly);
        // Qt returns an empty string when the person cancels; callers get nullopt instead.
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    dialogs.saveFile = [](QWidget* parent, const QString& suggestedName,
                          const QString& message) -> std::optional<QString> {
        const QString chosen = QFileDialog::getSaveFileName(parent, message, suggestedName);
        if (chosen.isEmpty()) return std::nullopt;
        return chosen;
    };
    dialogs.confirm = [](QWidget* parent, const QString& title, const QString& message,
                         const QString& confirm) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
        // Plain text keeps a name containing angle brackets from being read as markup.
        box.setTextFormat(Qt::PlainText);
        // The constructor put the message in the main text; here it moves to the smaller text
        // below and the title takes its place.
        box.setInformativeText(message);
        box.setText(title);
        QPushButton* yes = box.addButton(confirm, QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Cancelling or closing the box counts as no.
        return box.clickedButton() == yes;
    };
    dialogs.alert = [](QWidget* parent, const QString& sentence) {
        QMessageBox box(QMessageBox::Warning, QString(), sentence, QMessageBox::Ok, parent);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    };
    return dialogs;
}

QHBoxLayout* backupFolderRow(model::ProtectionModel& model, const FileDialogs& dialogs,
                             QLineEdit* field, const QString& placeholder, const char* fieldName,
                             const char* buttonName, QWidget* parent) {
    auto* row = new QHBoxLayout;
    field->setObjectName(QString::fromLatin1(fieldName));
    field->setPlaceholderText(placeholder);
    // textEdited fires for typing but not for setText, so showing the model's path in the field
    // does not write it back.
    QObject::connect(field, &QLineEdit::textEdited, parent, [&model](const QString& text) {
        model.setRepositoryPath(text.toStdString());
    });
    row->addWidget(field, 1);
    auto* choose = new QPushButton(fixedText("Choose..."), parent);
    choose->setObjectName(QString::fromLatin1(buttonName));
    // Keeps Enter in a dialog's text field from pressing this button.
    choose->setAutoDefault(false);
    // The dialogs are copied because the caller's object may be gone by the time of a click. The
    // model is held by reference and must outlive parent.
    QObject::connect(choose, &QPushButton::clicked, parent, [&model, dialogs, parent] {
        if (!dialogs.chooseFolder) return;
        if (const auto chosen = dialogs.chooseFolder(parent, {}))
            model.setRepositoryPath(chosen->toStdString());
    });
    row->addWidget(choose);
    return row;
}

}  // namespace tandrel::views
