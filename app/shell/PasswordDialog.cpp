/*
 * Asks for a password in a modal dialog and returns the typed text as UTF-8. The call blocks in
 * the dialog's own event loop until it is answered. The widgets are children of a dialog on the
 * stack, so they go when the function returns.
 */
#include "app/shell/PasswordDialog.hpp"

#include "core/wording/LocalizedText.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::shell {

std::optional<std::string> PasswordDialog::ask(QWidget* parent, const std::string& message,
                                               const std::string& reason) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Tandrel"));
    auto* column = new QVBoxLayout(&dialog);
    auto* why = new QLabel(
        QString::fromStdString(localized("Enter your login password to %@.", {reason})), &dialog);
    why->setWordWrap(true);
    column->addWidget(why);
    const QString prompt = QString::fromStdString(message).trimmed();
    // A message of nothing but spaces trims to empty and gets the fixed label instead.
    column->addWidget(new QLabel(prompt.isEmpty() ? QStringLiteral("Password:") : prompt, &dialog));
    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(QLineEdit::Password);
    column->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromStdString(localized("Cancel")));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    std::optional<std::string> secret;
    if (dialog.exec() == QDialog::Accepted) {
        QByteArray bytes = field->text().toUtf8();
        // An empty field that is accepted gives an empty string, which differs from the nullopt of
        // a cancel. The copy is made before the buffer is overwritten.
        secret = bytes.toStdString();
        bytes.fill('\0');
    }
    field->clear();
    return secret;
}

}  // namespace tandrel::shell
