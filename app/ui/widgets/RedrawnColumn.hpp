#pragma once
// A column drawn afresh from the model by `draw`. redraw() asks for one drawing once
// control returns to the event loop, however often it is asked meanwhile: one change
// often moves several facts, and a button inside may be what moved them.

#include "app/ui/widgets/Settling.hpp"

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tandrel::views {

class RedrawnColumn : public QWidget, public Settling {
    Q_OBJECT
public:
    RedrawnColumn(int spacing, std::function<void(QVBoxLayout*)> draw, QWidget* parent = nullptr);
    void redraw();
    // Draws at once, for the first time.
    void drawNow();
    // False while a drawing asked for is still to come.
    bool isSettled() const override { return !pending_; }

private:
    std::function<void(QVBoxLayout*)> draw_;
    QVBoxLayout* column_;
    bool pending_ = false;
};

}  // namespace tandrel::views
