/*
 * Collects a user name and a secret, hands them to the model to try, and then either closes or
 * shows why they were refused. Typing runs refresh(), which decides what can be used; the button
 * and Return in either field run tryIt(). busy_ ties the two together: it is set while the model
 * is trying and locks the fields and the button until the answer comes. That answer arrives
 * through a callback, which may find the sheet gone.
 */
#include "app/ui/sheets/NewLoginSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {

NewLoginSheet::NewLoginSheet(model::ProtectionModel& model, RememberedBackup backup,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(model),
      backup_(std::move(backup)),
      dismiss_(std::move(dismiss)),
      user_(new QLineEdit(this)),
      secret_(new QLineEdit(this)),
      refusal_(new Sentence({}, FontRole::callout, attentionColour(), this)),
      tryButton_(new QPushButton(fixedText("Use This Login"), this)) {
    setObjectName(QStringLiteral("newLoginForm"));
    setFixedWidth(width);
    // The kind of backup changes the wording alone; both kinds share the two fields and the same
    // path to the model.
    const bool webdav = model::ServerBackups::onWebDAV(backup_);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(
        sheetTitle(webdav ? fixedText("New Login") : fixedText("New Keys"), "newLoginTitle"));
    auto* explaining = new Sentence(
        qt(localized(webdav ? "The server of “%@” refused the login kept for it. Type the login "
                              "it takes now: it is tried, and kept in this computer's keyring "
                              "in place of the old one only once the backup opens with it."
                            : "The storage service of “%@” refused the keys kept for it. Type "
                              "the keys it takes now: they are tried, and kept in this "
                              "computer's keyring in place of the old ones only once the backup "
                              "opens with them.",
                     {model::ServerBackups::name(backup_)})),
        FontRole::callout, secondaryColour(), this);
    explaining->setObjectName(QStringLiteral("newLoginExplanation"));
    column->addWidget(explaining);

    auto* fields = new QFormLayout;
    user_->setObjectName(QStringLiteral("newLoginUser"));
    secret_->setObjectName(QStringLiteral("newLoginSecret"));
    secret_->setEchoMode(QLineEdit::Password);
    const QString userName = webdav ? fixedText("User name") : fixedText("Access key ID");
    const QString secretName = webdav ? fixedText("Password") : fixedText("Secret access key");
    user_->setAccessibleName(userName);
    secret_->setAccessibleName(secretName);
    fields->addRow(userName, user_);
    fields->addRow(secretName, secret_);
    column->addLayout(fields);

    refusal_->setObjectName(QStringLiteral("newLoginRefusal"));
    refusal_->setVisible(false);
    column->addWidget(refusal_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(fixedText("Cancel"), this);
    cancel->setObjectName(QStringLiteral("newLoginCancelButton"));
    // Otherwise a focused Cancel inside a dialog could become the button that Return presses.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { dismiss_(); });
    buttons->addWidget(cancel);
    tryButton_->setObjectName(QStringLiteral("useNewLoginButton"));
    tryButton_->setDefault(true);
    prominent(tryButton_);
    connect(tryButton_, &QPushButton::clicked, this, &NewLoginSheet::tryIt);
    buttons->addWidget(tryButton_);
    column->addLayout(buttons);

    for (QLineEdit* edit : {user_, secret_}) {
        connect(edit, &QLineEdit::textChanged, this, &NewLoginSheet::refresh);
        connect(edit, &QLineEdit::returnPressed, this, &NewLoginSheet::tryIt);
    }
    refresh();
}

// Emptiness is tested on the text as typed, so a single space counts as filled. The fields are
// locked while busy, so the pair on the screen is the pair being tried.
void NewLoginSheet::refresh() {
    tryButton_->setEnabled(!busy_ && !user_->text().isEmpty() && !secret_->text().isEmpty());
    user_->setEnabled(!busy_);
    secret_->setEnabled(!busy_);
}

void NewLoginSheet::tryIt() {
    // Return in a field comes here even when the button is disabled, so the condition is tested
    // again: with an empty password nothing happens, and a second press during a trial does not
    // start another.
    if (busy_ || !tryButton_->isEnabled()) return;
    // Set before the model is called, so the form is already locked even if the answer came at
    // once.
    busy_ = true;
    refusal_->setVisible(false);
    refresh();
    // Turns null when the sheet is destroyed, where a captured this would dangle.
    QPointer<NewLoginSheet> self(this);
    model_.giveNewLogin(backup_, user_->text().toStdString(), secret_->text().toStdString(),
                        [self](std::optional<std::string> refused) {
                            // Closed meanwhile: the outcome shows in the window alone.
                            if (!self) return;
                            self->busy_ = false;
                            if (!refused) {
                                // This may destroy the sheet, so busy_ is cleared before it and
                                // nothing touches the sheet after it.
                                self->dismiss_();
                                return;
                            }
                            // The typed values stay in the fields to be corrected, and refresh()
                            // unlocks them.
                            self->refusal_->setText(qt(*refused));
                            self->refusal_->setVisible(true);
                            self->refresh();
                        });
}

}  // namespace tandrel::views
