#pragma once
// What the sheets that add a copy location share: a form of fixed width with a bold
// title, Cancel and the primary action in the last row, the refusal of the last try,
// and a lifecycle that closes a presentation once. Work the sheet starts (an add, a
// pairing) may answer after the sheet has closed: once closed, a late answer closes
// nothing, as a sheet opened again since is another presentation.

#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <optional>

class QHideEvent;
class QPushButton;
class QVBoxLayout;

namespace tandrel::views {

class Sentence;

class AddLocationSheet : public QWidget {
    Q_OBJECT
public:
    const std::optional<QString>& refusal() const { return refusal_; }

protected:
    // `dismiss` closes the sheet; the sheet is named `name` and `width` wide.
    AddLocationSheet(std::function<void()> dismiss, const char* name, int width,
                     QWidget* parent = nullptr);

    // The sheet's column, padded by `padding`, its parts 14 apart.
    QVBoxLayout* formColumn(int padding);
    // The last row: Cancel, named `cancelName`, and the primary button, named
    // `primaryName`. Cancel stops what the sheet runs and closes it.
    void addButtons(QVBoxLayout* column, const char* cancelName, const char* primaryName);
    // The primary button's title: `idle`, or `whileBusy` while the sheet's work runs;
    // pressable once the form is `complete` and nothing runs.
    void showPrimary(const QString& idle, const QString& whileBusy, bool complete);
    QPushButton* primary() const { return primary_; }
    // Fits the window to the sheet when which of its rows show (`shown`, in a fixed
    // order) differs from the last call's.
    void fitWhenShapeChanges(std::initializer_list<bool> shown);
    // Closes this presentation, once: nothing after it closed or its window went.
    void close();
    bool closed() const { return closed_; }

    // Stops what runs only while the sheet is shown (a search); on Cancel and when the
    // window closes.
    virtual void stopShowing() {}
    // Once, as the presentation ends however it ends: a refusal it showed goes with it.
    virtual void leaving() {}
    void hideEvent(QHideEvent* event) override;

    std::optional<QString> refusal_;
    // While the sheet's work (an add, a pairing) runs.
    bool busy_ = false;

private:
    std::function<void()> dismiss_;
    bool closed_ = false;
    unsigned shape_ = 0;
    QPushButton* primary_;
};

}  // namespace tandrel::views
