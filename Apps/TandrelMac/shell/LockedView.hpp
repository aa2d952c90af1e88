#pragma once
// The locked screen that covers a window's content while the application lock is on.

#include <QWidget>

namespace tandrel::shell {

class LockedView final : public QWidget {
    Q_OBJECT
public:
    explicit LockedView(QWidget* parent = nullptr);

Q_SIGNALS:
    void unlockRequested();
};

}  // namespace tandrel::shell
