#pragma once
// The settings window's Privacy tab: the two settings of the application rather than
// of a backup, background update checks and the application lock. Shown whether or
// not a backup is open.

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
    QCheckBox* updates_;
    QCheckBox* lock_;
    Sentence* lockFooter_;
};

}  // namespace tandrel::views
