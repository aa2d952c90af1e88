#pragma once
// The settings window's Privacy tab: what concerns the application rather than a
// backup, where its updates come from and the application lock. Shown whether or not
// a backup is open.

#include <QWidget>

class QCheckBox;

namespace tandrel::model {
class ProtectionModel;
}

namespace tandrel::views {

class Sentence;

class PrivacyTab final : public QWidget {
    Q_OBJECT
public:
    explicit PrivacyTab(model::ProtectionModel& model, QWidget* parent = nullptr);

    QCheckBox* lockSwitch() const { return lock_; }

private:
    void refresh();
    void flipLock(bool on);

    model::ProtectionModel& model_;
    QCheckBox* lock_;
    Sentence* lockFooter_;
};

}  // namespace tandrel::views
