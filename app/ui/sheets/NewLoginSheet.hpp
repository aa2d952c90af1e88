#pragma once
// The sheet that takes a new login for a remembered backup in a bucket or on a WebDAV
// server whose server refused the kept one: a user name and password, or an access key
// ID and secret access key. The model tries it and keeps it in the keyring only once
// the backup opens with it; a refused one is said here, the old one kept.

#include "storage/RememberedBackups.hpp"

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;

class NewLoginSheet final : public QWidget {
    Q_OBJECT
public:
    // `dismiss` closes the sheet.
    NewLoginSheet(model::ProtectionModel& model, RememberedBackup backup,
                  std::function<void()> dismiss, QWidget* parent = nullptr);

    static constexpr int width = 460;
    bool working() const { return busy_; }

private:
    void refresh();
    void tryIt();

    model::ProtectionModel& model_;
    RememberedBackup backup_;
    std::function<void()> dismiss_;
    QLineEdit* user_;
    QLineEdit* secret_;
    Sentence* refusal_;
    QPushButton* tryButton_;
    bool busy_ = false;
};

}  // namespace tandrel::views
