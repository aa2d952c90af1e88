/*
 * Lays out a diagnostic report as rows of label and value, and copies its text on request. The
 * constructor builds all the widgets once from the report the sheet owns, and nothing is redrawn
 * afterwards except the words on the copy button. The button and the two key shortcuts all end in
 * copy(), which takes its text from the report and not from the labels on screen.
 */
#include "app/ui/sheets/DiagnosticsSheet.hpp"

#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/util/MakerSite.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

QFont diagnosticFont() {
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    // Where the named font is not installed, the hint asks Qt for another fixed-width one.
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(points(12));
    return mono;
}

QLabel* diagnosticText(const std::string& text, const char* name) {
    auto* label = new QLabel(qt(text));
    label->setObjectName(QString::fromLatin1(name));
    // A QLabel guesses the format by default and would render a text that looks like HTML as
    // markup. Plain text shows the characters as they are in the report.
    label->setTextFormat(Qt::PlainText);
    label->setFont(diagnosticFont());
    // When a value wraps over several lines, its label stays level with the first of them.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}  // namespace

DiagnosticsSheet::DiagnosticsSheet(DiagnosticReport report, std::function<void()> dismiss,
                                   QWidget* parent)
    : FittedSheet(width, parent),
      report_(std::move(report)),
      dismiss_(std::move(dismiss)),
      copy_(new QPushButton(fixedText("Copy"), this)) {
    setObjectName(QStringLiteral("diagnosticsSheetContent"));
    QVBoxLayout* column = makeColumn(24, 14);

    auto* title = sheetTitle(fixedText("What to send"), this);
    title->setObjectName(QStringLiteral("diagnosticsTitle"));
    column->addWidget(title);
    auto* explanation = new Sentence(
        fixedText("This is everything, exactly as it would be sent. Nothing about your files is "
                  "in it, and neither are the paths to them."),
        FontRole::body, secondaryColour(), this);
    explanation->setObjectName(QStringLiteral("diagnosticsExplanation"));
    column->addWidget(explanation);
    column->addWidget(reportBox());

    auto* actions = new QHBoxLayout;
    copy_->setObjectName(QStringLiteral("copyReportButton"));
    prominent(copy_);
    copy_->setDefault(true);
    connect(copy_, &QPushButton::clicked, this, &DiagnosticsSheet::copy);
    actions->addWidget(copy_);
    // Return copies wherever the focus is inside the sheet, as a default button does.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt tells the main Return key from the keypad's Enter, so each gets its own shortcut. The
        // default context would let them fire from anywhere in the window, also with the focus
        // outside this sheet.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, &DiagnosticsSheet::copy);
    }
    auto* address = new QLabel(qt(MakerSite::supportAddress), this);
    address->setObjectName(QStringLiteral("supportAddress"));
    address->setTextFormat(Qt::PlainText);
    address->setFont(roleFont(FontRole::callout));
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette faint = address->palette();
    faint.setColor(QPalette::WindowText, secondaryColour());
    address->setPalette(faint);
    actions->addWidget(address);
    actions->addStretch(1);
    auto* done = new QPushButton(fixedText("Done"), this);
    done->setObjectName(QStringLiteral("diagnosticsDoneButton"));
    // An auto-default button in a dialog becomes the default one when it gets the focus, which
    // would take that role from Copy.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, [this] { dismiss_(); });
    actions->addWidget(done);
    column->addLayout(actions);
}

// Reads report_, so it can be called only once that is set. The height is fixed, and a longer
// report scrolls inside it while the rest of the sheet stays in place.
QScrollArea* DiagnosticsSheet::reportBox() {
    auto* box = new QScrollArea(this);
    box->setObjectName(QStringLiteral("diagnosticReport"));
    box->setFixedHeight(260);
    // The panel follows the width of the viewport, which gives the values a width to wrap to. This
    // matters because the horizontal scroll bar is turned off.
    box->setWidgetResizable(true);
    box->setFrameShape(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    auto* panel = new RoundedPanel(controlBackground(), {}, 8);
    auto* lines = new QVBoxLayout(panel);
    lines->setContentsMargins(12, 12, 12, 12);
    lines->setSpacing(4);
    // By position: two lines may share a label, and each keeps its own row.
    for (const DiagnosticReport::Line& line : report_.lines) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* label = diagnosticText(line.label, "reportLabel");
        // One width for all labels lines the values up in a column, 12 + 190 + 8 = 210 from the
        // panel's left edge. Labels do not wrap, so a wording wider than 190 would be cut.
        label->setFixedWidth(190);
        QPalette faint = label->palette();
        faint.setColor(QPalette::WindowText, secondaryColour());
        label->setPalette(faint);
        row->addWidget(label);
        QLabel* value = diagnosticText(line.value, "reportValue");
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(value, 1);
        lines->addLayout(row);
    }
    // Takes up the spare height of a short report, so its rows stay together at the top instead of
    // spreading out.
    lines->addStretch(1);
    // Done last, since a scroll area wants the panel's layout in place before it is given the
    // panel. From here the box owns it.
    box->setWidget(panel);
    return box;
}

void DiagnosticsSheet::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Ordinary text: no concealed marker, and nothing takes it off again later.
    clipboard->setText(qt(report_.text()));
    // Never set back, so the button goes on saying "Copied". It stays enabled, and a further press
    // puts the same text on the clipboard again.
    copied_ = true;
    copy_->setText(fixedText("Copied"));
}

}  // namespace tandrel::views
