#pragma once
// A column drawn afresh from the model by `draw`. redraw() asks for one drawing once
// control returns to the event loop, however often it is asked meanwhile: one change
// often moves several facts, and a button inside may be what moved them.

#include "app/ui/widgets/Settling.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace tandrel::views {

class RedrawnColumn : public QWidget, public Settling {
    Q_OBJECT
public:
    RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent = nullptr);
    // Deletes the widgets of earlier drawings still waiting for the event loop: taken
    // out of this column, nothing else owns them.
    ~RedrawnColumn() override;
    void redraw();
    // Draws at once, for the first time.
    void drawNow();
    // False while a drawing asked for is still to come.
    bool isSettled() const override { return !pending_; }

private:
    std::function<void(QVBoxLayout*)> draw_;
    QVBoxLayout* column_;
    bool pending_ = false;
    // The widgets earlier drawings let go, until the event loop deletes them.
    std::vector<QPointer<QWidget>> released_;
};

}  // namespace tandrel::views
