/*
 * Lays out the shared pieces of the settings tabs. A section keeps two columns, one inside a
 * rounded panel for rows and one below it for the footer, and a form stacks such sections in a
 * single scroll area. The stacked widget swaps a tab's content for a placeholder, checking the
 * model's summary when it is built and again on each summary change.
 */
#include "app/ui/settings/SettingsForm.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/widgets/VerticalScroll.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {

FormSection::FormSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* panel = new RoundedPanel(controlBackground(), separatorColour(), 6, this);
    rows_ = new QVBoxLayout(panel);
    rows_->setContentsMargins(10, 8, 10, 8);
    rows_->setSpacing(8);
    column->addWidget(panel);
    footer_ = new QVBoxLayout;
    footer_->setContentsMargins(10, 0, 10, 0);
    footer_->setSpacing(8);
    column->addLayout(footer_);
}

QWidget* FormSection::addRow(const QString& label, QWidget* control) {
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(label, row);
    // Keeps a label with angle brackets in it from being taken for rich text.
    name->setTextFormat(Qt::PlainText);
    name->setBuddy(control);
    // A name the caller has already given the control wins over the label.
    if (control->accessibleName().isEmpty()) control->setAccessibleName(label);
    line->addWidget(name);
    line->addStretch(1);
    line->addWidget(control);
    rows_->addWidget(row);
    return row;
}

// The control is itself the row, so hiding the returned widget hides the row, as with the labelled
// form.
QWidget* FormSection::addRow(QWidget* control) {
    rows_->addWidget(control);
    return control;
}

QScrollArea* groupedForm(std::initializer_list<QWidget*> sections, QWidget* parent) {
    auto* area = new VerticalScroll(parent);
    auto* inside = new QWidget(area);
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(16);
    for (QWidget* section : sections)
        column->addWidget(section);
    // Takes up the spare height, so short forms keep their sections at the top instead of
    // spreading them out.
    column->addStretch(1);
    area->setContent(inside);
    return area;
}

NeedsOpenBackup::NeedsOpenBackup(model::ProtectionModel& model, const QString& message,
                                 QWidget* content, QWidget* parent)
    : QStackedWidget(parent), model_(model), placeholder_(new QWidget(this)), content_(content) {
    auto* column = new QVBoxLayout(placeholder_);
    column->setSpacing(12);
    column->addStretch(1);
    auto* said = new Sentence(message, FontRole::body, secondaryColour(), placeholder_);
    said->setObjectName(QStringLiteral("needsOpenBackupMessage"));
    said->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(said);
    auto* show = new QPushButton(fixedText("Show Your Backups"), placeholder_);
    show->setObjectName(QStringLiteral("showYourBackupsButton"));
    show->setAutoDefault(false);
    column->addWidget(show, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Both pages must be in the stack before refresh runs, because setCurrentWidget needs a widget
    // the stack already holds. Adding them also makes the stack their parent.
    addWidget(placeholder_);
    addWidget(content_);
    connect(show, &QPushButton::clicked, this, &NeedsOpenBackup::mainWindowRequested);
    connect(&model_, &model::ProtectionModel::summaryChanged, this, &NeedsOpenBackup::refresh);
    refresh();
}

bool NeedsOpenBackup::showsContent() const {
    return currentWidget() == content_;
}

void NeedsOpenBackup::refresh() {
    // An empty repository ID is what counts as no open backup.
    setCurrentWidget(model_.summary().repositoryID.empty() ? placeholder_ : content_);
}

}  // namespace tandrel::views
