#pragma once
// Where the desktop has no tray, a closed main window could never be brought back, so
// closing it quits the application. Whether a tray is there is asked at each close:
// a tray that went away while the application ran leaves no way back either. A backup,
// check or restore still running is not cut short: the person is asked first, and
// agreeing stops it and quits once it has stopped; otherwise the window stays.

#include "app/model/central/ProtectionModel.hpp"

#include <QObject>

#include <functional>

class QWidget;

namespace tandrel::shell {

class QuitOnClose final : public QObject {
    Q_OBJECT
public:
    // Whether to stop the running work and quit; asked over the window.
    using Confirm = std::function<bool(QWidget* window)>;

    // Whether closing the window now leaves no way to bring it back.
    using NoWayBack = std::function<bool()>;

    // Watches `window`, which must outlive this object; `quit` ends the application.
    // A close quits only while `noWayBack` says so; without it, always.
    QuitOnClose(model::ProtectionModel& model, QWidget& window, Confirm confirm,
                std::function<void()> quit, QObject* parent = nullptr,
                NoWayBack noWayBack = nullptr);

    // The question asked by default, in a message box.
    static bool askToStop(QWidget* window);
    // Whether the model has work under way that quitting would cut short.
    static bool isBusy(const model::ProtectionModel& model);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void quitWhenIdle();
    void quitSoon();

    model::ProtectionModel& model_;
    QWidget& window_;
    Confirm confirm_;
    std::function<void()> quit_;
    NoWayBack noWayBack_;
    bool quitting_ = false;
};

}  // namespace tandrel::shell
