#pragma once
// What a person sends with a request for help: the diagnostic report line by line, a
// Copy button that puts it on the clipboard as plain text (Return presses it), and the
// address to write to. Nothing is sent from here.

#include "app/ui/widgets/FittedSheet.hpp"
#include "core/wording/DiagnosticReport.hpp"

#include <QWidget>

#include <functional>

class QPushButton;
class QScrollArea;

namespace tandrel::views {

class DiagnosticsSheet final : public FittedSheet {
    Q_OBJECT
public:
    // `report` is fixed for the life of the sheet; `dismiss` closes it.
    DiagnosticsSheet(DiagnosticReport report, std::function<void()> dismiss,
                     QWidget* parent = nullptr);

    static constexpr int width = 560;

    bool copied() const { return copied_; }
    // Replaces the clipboard's content with the report's text.
    void copy();

private:
    QScrollArea* reportBox();

    DiagnosticReport report_;
    std::function<void()> dismiss_;
    bool copied_ = false;
    QPushButton* copy_;
};

}  // namespace tandrel::views
