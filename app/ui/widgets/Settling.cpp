#include "app/ui/widgets/Settling.hpp"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tandrel::views {
namespace {

// How soon work on other threads is looked at again: it tells the event loop nothing
// when it ends.
constexpr std::chrono::milliseconds lookAgain{10};

// Notes whether the event loop delivered anything to an object of this thread other
// than the wait's own.
class Activity final : public QObject {
public:
    explicit Activity(std::initializer_list<const QObject*> own) : own_(own) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Activity() override { QCoreApplication::instance()->removeEventFilter(this); }
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != this && std::find(own_.begin(), own_.end(), watched) == own_.end()) {
            seen_ = true;
            last_ = {watched->metaObject()->className(), watched->objectName().toStdString(),
                     static_cast<int>(event->type())};
        }
        return false;
    }
    // Whether anything was delivered since the last call, which starts a new count.
    bool take() { return std::exchange(seen_, false); }
    // What the last of them was, for a wait that runs out: the receiver and the kind of
    // event (Qt's number for it).
    std::string last() const {
        return "the last an event of kind " + std::to_string(last_.type) + " for a " +
               last_.className + (last_.name.empty() ? "" : " named " + last_.name);
    }

private:
    struct Delivered {
        std::string className;
        std::string name;
        int type = 0;
    };
    std::vector<const QObject*> own_;
    bool seen_ = true;
    Delivered last_;
};

bool unsettled(const QWidget* view) {
    const auto* settling = dynamic_cast<const Settling*>(view);
    return settling && !settling->isSettled();
}

// The first view in `scene` (itself included), or in every top-level window without
// one, that says it is not ready yet.
const QWidget* unsettledView(const QWidget* scene) {
    const QWidgetList roots =
        scene ? QWidgetList{const_cast<QWidget*>(scene)} : QApplication::topLevelWidgets();
    for (const QWidget* root : roots) {
        if (unsettled(root)) return root;
        for (const QWidget* view : root->findChildren<QWidget*>())
            if (unsettled(view)) return view;
    }
    return nullptr;
}

std::string nameOf(const QWidget& view) {
    return view.objectName().isEmpty() ? std::string(view.metaObject()->className())
                                       : view.objectName().toStdString();
}

}  // namespace

std::optional<std::string> settle(const QWidget* scene, const std::function<bool()>& workDone,
                                  std::chrono::milliseconds longest) {
    QEventLoop loop;
    QObject marker;
    QTimer later;
    later.setSingleShot(true);
    QTimer bound;
    bound.setSingleShot(true);
    Activity activity{&loop, &marker, &later, &bound};
    std::string waitingFor = "events kept arriving";
    int quietTurns = 0;

    // One turn: a marker queued behind everything queued so far. When it arrives with
    // nothing delivered before it, nothing else was queued. Two such turns in a row:
    // the window system's own events, which one turn of the loop may hand over after
    // the marker, have come too.
    const auto turn = [&] {
        activity.take();
        QMetaObject::invokeMethod(
            &marker,
            [&] {
                const bool quiet = !activity.take();
                const bool done = !workDone || workDone();
                const QWidget* busy = unsettledView(scene);
                quietTurns = quiet && done && !busy ? quietTurns + 1 : 0;
                if (quietTurns == 2) {
                    loop.exit(0);
                } else if (quietTurns == 1) {
                    later.start(0);
                } else if (!done) {
                    waitingFor = "the work it shows had not ended";
                    later.start(lookAgain);
                } else if (busy) {
                    waitingFor = "the view " + nameOf(*busy) + " was still drawing";
                    later.start(lookAgain);
                } else {
                    waitingFor = "events kept arriving, " + activity.last();
                    later.start(0);
                }
            },
            Qt::QueuedConnection);
    };
    QObject::connect(&later, &QTimer::timeout, &marker, turn);
    QObject::connect(&bound, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    bound.start(longest);
    turn();
    if (loop.exec() == 0) return std::nullopt;
    return waitingFor;
}

}  // namespace tandrel::views
