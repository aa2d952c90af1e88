#pragma once
// The locked screen that covers a window's content while the application lock is on.

#include <QWidget>

class QLabel;

namespace tandrel::shell {

class LockedView final : public QWidget {
    Q_OBJECT
public:
    explicit LockedView(QWidget* parent = nullptr);
    // Why the last unlocking failed, under the button; nothing hides it.
    void setRefusal(const QString& sentence);

Q_SIGNALS:
    void unlockRequested();

private:
    QLabel* refusal_;
};

}  // namespace tandrel::shell
