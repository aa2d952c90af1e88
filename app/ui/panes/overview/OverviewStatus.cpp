/*
 * Draws how the open backup stands: the headline with its update and verification rows, the
 * warnings, and the protection score. The headline and the score keep their widgets and rewrite
 * them in refresh, while the warnings are built afresh whenever a fact behind them changes. All
 * three connect to the model's signals first and then draw once by hand, since a signal tells only
 * of later changes. Buttons act on the model and leave it to the signals to bring the widgets up
 * to date.
 */
#include "app/ui/panes/overview/OverviewStatus.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/ui/panes/locations/AddLocationMenu.hpp"
#include "app/ui/panes/locations/CopyWaysOn.hpp"
#include "app/ui/status/StatusSignals.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/DateFormats.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;

QColor toneColour(ScreenStanding::Tone tone) {
    switch (tone) {
        case ScreenStanding::Tone::good:
            return goodColour();
        case ScreenStanding::Tone::neutral:
            return secondaryColour();
        case ScreenStanding::Tone::attention:
            return attentionColour();
    }
    // Reached only by a value outside the three named tones. With no default case in the switch, a
    // compiler can warn when a tone is added and not handled.
    return secondaryColour();
}

// Starts from the body font so that its family is kept, and replaces only size and weight.
QFont sizedFont(double size, QFont::Weight weight) {
    QFont font = roleFont(FontRole::body);
    font.setPointSizeF(points(size));
    font.setWeight(weight);
    return font;
}

}  // namespace

// Starts out side by side with an empty sentence and an unlabelled button; present has to be
// called before the row says anything.
SentenceRow::SentenceRow(QWidget* parent)
    : QWidget(parent),
      layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)),
      sentence_(new Sentence({}, FontRole::callout, secondaryColour())),
      control_(smallButton({}, "sentenceRowControl")) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->addWidget(sentence_, 1);
    layout_->addWidget(control_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    sentence_->setObjectName(QStringLiteral("sentenceRowText"));
}

// Texts and visibility are settled before arrange, which measures both. The call is needed because
// new words at an unchanged width bring no resize event.
void SentenceRow::present(const QString& sentence, const QString& control) {
    sentence_->setText(sentence);
    control_->setText(control);
    control_->setVisible(!control.isEmpty());
    arrange(width());
}

bool SentenceRow::sideBySide() const {
    return layout_->direction() == QBoxLayout::LeftToRight;
}

void SentenceRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange(event->size().width());
}

void SentenceRow::arrange(int width) {
    // Side by side only when the sentence fits on its line beside the control.
    const int natural = sentence_->fontMetrics().horizontalAdvance(sentence_->text()) + 2;
    // A sentence 300 wide counts as 302, and with a control of 90 it needs 302 + 10 + 90 = 402: at
    // 402 they share a line, at 401 they are stacked. isHidden asks about the control alone;
    // isVisible would also be false while the window is not yet shown.
    const bool fits = control_->isHidden() || natural + 10 + control_->sizeHint().width() <= width;
    const auto direction = fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Most resizes do not cross the limit, and leaving here spares them a new layout pass.
    if (layout_->direction() == direction) return;
    layout_->setDirection(direction);
    layout_->setSpacing(fits ? 10 : 6);
    // Stretch gives the sentence the spare width in a row. In a column it would take spare height
    // instead and push the control away from the text.
    layout_->setStretchFactor(sentence_, fits ? 1 : 0);
    // Stacking changes the height the row asks for, so the layout around it has to be told.
    updateGeometry();
}

HeadlineBlock::HeadlineBlock(model::ProtectionModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      symbol_(new QLabel),
      text_(new QLabel),
      detail_(new Sentence({}, FontRole::callout)),
      update_(new SentenceRow),
      verification_(new SentenceRow) {
    setObjectName(QStringLiteral("headline"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    symbol_->setObjectName(QStringLiteral("headlineSymbol"));
    symbol_->setAccessibleName({});
    text_->setObjectName(QStringLiteral("headlineText"));
    // Without this QLabel guesses from the content whether it is rich text; the headline is to
    // appear character for character.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(sizedFont(26, QFont::DemiBold));
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    column->addLayout(row);
    detail_->setObjectName(QStringLiteral("headlineDetail"));
    column->addWidget(detail_);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    update_->setObjectName(QStringLiteral("updateRow"));
    update_->control()->setObjectName(QStringLiteral("updateButton"));
    verification_->setObjectName(QStringLiteral("verificationRow"));
    verification_->control()->setObjectName(QStringLiteral("checkNowButton"));
    rows->addWidget(update_);
    rows->addWidget(verification_);
    column->addLayout(rows);

    connect(update_->control(), &QPushButton::clicked, this, &HeadlineBlock::pressUpdate);
    connect(verification_->control(), &QPushButton::clicked, &model_,
            [this] { model_.maintenance().verify(Verification::Depth::deep()); });
    // Changes of status, of the last verification time and of the updater's standing all lead to
    // the same full refresh, so no part of the block is updated alone.
    shell::onStatusChange(model_, this, [this] { refresh(); });
    connect(&model_.maintenance(), &model::Maintenance::verifiedAtChanged, this,
            &HeadlineBlock::refresh);
    connect(&model_.updater(), &model::Updater::standingChanged, this, &HeadlineBlock::refresh);
    refresh();
}

// Two sources are joined: the model's headline gives symbol, tone and main text, and the
// schedule's standing gives the detail. One reading of the time serves both the standing and its
// wording, so they cannot disagree about the moment.
void HeadlineBlock::refresh() {
    const Date now = model_.tick();
    const auto standing = model_.timing().schedule().standing(now);
    const auto headline = model::ModelStatus::headline(model_);
    const QColor tone = toneColour(headline.tone);
    // The symbol follows the headline font, which is also sized from points(26). If that gives 26,
    // the symbol is 31.2 cut to 31 pixels.
    symbol_->setPixmap(Symbols::pixmap(headline.symbol, static_cast<int>(points(26) * 1.2), tone));
    text_->setText(qt(headline.text));
    const auto files = model_.filesInNewestBackup();
    detail_->setText(qt(standing.detail(files, now)));
    // Only the attention tone reaches the detail line; a good tone colours the symbol and leaves
    // the detail quiet.
    detail_->setColour(headline.tone == ScreenStanding::Tone::attention ? attentionColour()
                                                                        : secondaryColour());

    using UpdateKind = UpdatePolicy::Standing::Kind;
    // The button's label doubles as the test for showing the row: the two kinds below fill it, and
    // any other kind leaves it empty, which hides the row.
    const auto& update = model_.updater().standing();
    QString control;
    if (update.kind() == UpdateKind::available) control = fixedText("Install Update");
    if (update.kind() == UpdateKind::readyToInstall) control = fixedText("Install and Relaunch");
    // No check of our own ever runs here: the package manager brings updates, as the
    // settings say. The row shows only while an update waits for its action.
    update_->setVisible(!control.isEmpty());
    // A hidden row keeps its old words, which is harmless because it is presented again before it
    // is next needed.
    if (!control.isEmpty())
        update_->present(qt(update.sentence(model_.environment().clock)), control);

    // Empty when no verification is on record, and the row then says that the backup is waiting.
    // The button is offered either way and asks for a deep verification.
    const auto verified = model_.maintenance().verifiedAt();
    verification_->present(verified
                               ? qt(localized("Read back and checked %@.",
                                              {DateFormats::timestamp(*verified).toStdString()}))
                               : fixedText("This backup is waiting to be read back."),
                           fixedText("Check Now"));
}

void HeadlineBlock::pressUpdate() {
    // The desktop's packages install updates; nothing here holds a downloaded one, so
    // both buttons lead to the user's own check.
    model_.updater().checkNow();
}

// For callers that know their buttons when written. The list is copied into a vector because the
// builder below also serves panels whose number of buttons is known only at run time.
QWidget* warningPanel(const QString& text, std::string_view symbol,
                      std::initializer_list<QWidget*> actions, QWidget* parent) {
    return warningPanelWith(text, symbol, std::vector<QWidget*>(actions), parent);
}

// The buttons become children of the panel through its layout, so each must be a live widget made
// for this panel alone. Place the returned panel in a layout unless a parent was given.
QWidget* warningPanelWith(const QString& text, std::string_view symbol,
                          const std::vector<QWidget*>& actions, QWidget* parent) {
    // The same colour at a tenth of its opacity makes the background, so the full-strength text
    // and symbol stand out against it.
    QColor fill = attentionColour();
    fill.setAlphaF(0.10f);
    auto* panel = new RoundedPanel(fill, {}, 10, parent);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    label->addWidget(symbolLabel(symbol, 16, attentionColour()), 0, Qt::AlignTop);
    auto* sentence = new Sentence(text, FontRole::callout, attentionColour());
    sentence->setObjectName(QStringLiteral("warningPanelText"));
    label->addWidget(sentence, 1);
    column->addLayout(label);
    // A notice with nothing to press ends under its sentence, without an empty row's gap.
    if (actions.size() == 0) return panel;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget* action : actions)
        row->addWidget(action);
    // The stretch takes up the spare width, so the buttons stay together at the leading edge.
    row->addStretch(1);
    column->addLayout(row);
    return panel;
}

namespace {

// The panels that apply now, in their fixed order.
void drawWarnings(const PaneContext& context, QVBoxLayout* column) {
    Model& model = context.model;
    // Names a panel and appends it. The order of the calls below is therefore the order on screen,
    // and a new warning has to be put where it should rank.
    const auto add = [column](QWidget* panel, const char* name) {
        panel->setObjectName(QString::fromLatin1(name));
        column->addWidget(panel);
    };
    if (const auto where = model.appLocation().sentence()) {
        auto* show = smallButton(fixedText("Show Me Where It Is"), "showAppButton");
        prominent(show);
        const QString bundle = qt(model.environment().bundle.path);
        // The slot runs long after this function has returned, so it holds its own copies of the
        // two callbacks and the path.
        QObject::connect(show, &QPushButton::clicked, show,
                         [reveal = context.dialogs.reveal, alert = context.dialogs.alert, bundle] {
                             // The message appears only when reveal exists and returns false and
                             // alert exists too. A true result ends here, as does a missing
                             // callback.
                             if (!reveal || reveal(bundle) || !alert) return;
                             // A started opener is not a shown folder: where it is is said.
                             alert(QApplication::activeWindow(),
                                   qt(localized("No file manager opened the folder. Tandrel is "
                                                "at %@.",
                                                {bundle.toStdString()})));
                         });
        add(warningPanel(qt(*where), "arrow.down.app", {show}), "appLocationPanel");
    }
    if (model.locationOfAnotherAccount())
        add(warningPanel(qt(model::ModelStatus::anotherAccountsLocationSentence()), "lock", {}),
            "anotherAccountPanel");
    // A main location put back to an earlier state of itself: each copy holding a newer
    // state says so, with the two ways on.
    for (const auto& copy : model.locations().locations()) {
        if (copy.state.kind() != model::Locations::Location::State::Kind::primaryOlder) continue;
        // While a change runs at this copy its sentence replaces the buttons, so the panel offers
        // no second change. A null pointer means that nothing is running there.
        if (const auto* running = model.locations().changeRunningAt(copy)) {
            add(warningPanel(qt(running->sentence), "arrow.triangle.2.circlepath", {}),
                "primaryOlderPanel");
            continue;
        }
        // Made only once it is certain that a panel will take them, since the layout of that panel
        // is what gives them an owner.
        const auto [bringBack, letGo] = copyWaysOnButtons(context, copy);
        prominent(bringBack);
        add(warningPanel(qt(model::ModelStatus::primaryOlderSentence(copy)),
                         "exclamationmark.triangle.fill", {bringBack, letGo}),
            "primaryOlderPanel");
    }
    // One button for each location that is not the primary, then "Verify Now" in every case. A
    // primary with two copies gives three buttons, and a primary alone gives just the last.
    if (const auto missing = model::ModelStatus::missingRecordsSentence(model.summary())) {
        std::vector<QWidget*> actions;
        for (const auto& copy : model.locations().locations()) {
            if (copy.isPrimary()) continue;
            auto* fromCopy = smallButton(qt(localized("Bring Back From %@", {copy.title()})),
                                         "bringBackRecordsButton");
            // The state is fixed when the button is made. It changes because changingFromChanged
            // draws all panels afresh, not by updating this widget.
            fromCopy->setEnabled(!model.locations().changingFrom());
            // The location is copied into the slot, since the list it came from may have changed
            // by the time the button is pressed.
            QObject::connect(fromCopy, &QPushButton::clicked, &model,
                             [&model, copy] { model.bringBackFrom(copy); });
            actions.push_back(fromCopy);
        }
        auto* verify = smallButton(fixedText("Verify Now"), "verifyMissingButton");
        QObject::connect(verify, &QPushButton::clicked, &model,
                         [&model] { model.maintenance().verify(Verification::Depth::deep()); });
        actions.push_back(verify);
        add(warningPanelWith(qt(*missing), "doc", actions), "missingRecordsPanel");
    }
    if (const auto& drive = model.driveWarning())
        add(warningPanel(qt(*drive), "externaldrive.badge.xmark", {addLocationMenu(context)}),
            "drivePanel");
    if (const auto& empty = model.emptySourceWarning()) {
        auto* anyway = smallButton(fixedText("Back Up Anyway"), "backUpAnywayButton");
        QObject::connect(anyway, &QPushButton::clicked, &model, [&model] { model.backUpAnyway(); });
        auto* notNow = smallButton(fixedText("Not Now"), "notNowButton");
        // The panel is not removed here. Clearing the warning in the model leads to
        // emptySourceWarningChanged, and the next drawing finds nothing to show.
        QObject::connect(notNow, &QPushButton::clicked, &model,
                         [&model] { model.setEmptySourceWarning(std::nullopt); });
        add(warningPanel(qt(*empty), "externaldrive.trianglebadge.exclamationmark",
                         {anyway, notNow}),
            "emptySourcePanel");
    }
    if (const auto& anomaly = model.anomalyWarning()) {
        auto* onPurpose = smallButton(fixedText("I Did This on Purpose"), "onPurposeButton");
        QObject::connect(onPurpose, &QPushButton::clicked, &model,
                         [&model] { model.acknowledgeAnomaly(); });
        add(warningPanel(qt(*anomaly), "exclamationmark.triangle.fill", {onPurpose}),
            "anomalyPanel");
    }
    // What held the last or the next backup back: another computer holding the backup,
    // files that kept changing while read or could not be read at all, power, the backup
    // window. Each sentence says what the person can do, and the back-up bar below
    // starts a backup at once.
    const struct {
        // Held by reference, so this table is for use within the call and should not be kept.
        const std::optional<std::string>& sentence;
        std::string_view symbol;
        const char* name;
    } notices[] = {
        {model.unreachableWarning(), "cable.connector.slash", "unreachablePanel"},
        {model.lockWarning(), "lock", "lockPanel"},
        {model.unstableWarning(), "doc", "unstablePanel"},
        {model.unreadableNote(), "lock", "unreadablePanel"},
        {model.powerWarning(), "battery.25", "powerPanel"},
        {model.windowWarning(), "clock", "windowPanel"},
    };
    // The table's order is the order shown, and a notice without a sentence is passed over. A
    // further notice without buttons needs a line in the table and its change signal in the
    // WarningPanels constructor.
    for (const auto& notice : notices)
        if (notice.sentence)
            add(warningPanel(qt(*notice.sentence), notice.symbol, {}), notice.name);
    // No panel takes no space.
    column->parentWidget()->setVisible(column->count() > 0);
}

}  // namespace

// The context is captured by value because the callback draws again long after the constructor's
// argument may be gone.
WarningPanels::WarningPanels(const PaneContext& context, QWidget* parent)
    : RedrawnColumn(
          20, [context](QVBoxLayout* column) { drawWarnings(context, column); }, parent) {
    setObjectName(QStringLiteral("warnings"));
    // These signals belong to one class and share one signature, so a single loop can connect
    // them. A fact that drawWarnings reads needs its signal here or below, or its panel would
    // linger or fail to appear until something else caused a redraw.
    for (auto signal : {&Model::appLocationChanged, &Model::driveWarningChanged,
                        &Model::emptySourceWarningChanged, &Model::anomalyWarningChanged,
                        &Model::lockWarningChanged, &Model::unreachableWarningChanged,
                        &Model::unstableWarningChanged, &Model::unreadableNoteChanged,
                        &Model::powerWarningChanged, &Model::windowWarningChanged,
                        &Model::locationOfAnotherAccountChanged, &Model::summaryChanged})
        connect(&context.model, signal, this, &WarningPanels::redraw);
    // A loop of its own, because pointers to members of Locations have another type than those of
    // the model and cannot share a list with them.
    for (auto signal :
         {&model::Locations::locationsChanged, &model::Locations::changingFromChanged})
        connect(&context.model.locations(), signal, this, &WarningPanels::redraw);
    drawNow();
}

// Lays out the score, its sentence and the next step with empty labels, and leaves every word and
// the colour of the points to present.
ProtectionScoreSection::ProtectionScoreSection(model::ProtectionModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      points_(new QLabel),
      outOf_(new QLabel),
      sentence_(new Sentence({}, FontRole::callout, secondaryColour())),
      nextStep_(new QWidget),
      nextStepText_(new Sentence({}, FontRole::callout)) {
    setObjectName(QStringLiteral("protectionScore"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    points_->setObjectName(QStringLiteral("scorePoints"));
    QFont big = sizedFont(30, QFont::DemiBold);
    big.setStyleHint(QFont::SansSerif);
    points_->setFont(big);
    outOf_->setObjectName(QStringLiteral("scoreOutOf"));
    outOf_->setFont(roleFont(FontRole::callout));
    // A copy of the label's own palette is changed and set back, so that only the text colour
    // differs and the other roles stay as they were.
    QPalette secondary = outOf_->palette();
    secondary.setColor(QPalette::WindowText, secondaryColour());
    outOf_->setPalette(secondary);
    // Both labels sit on one baseline, so the small "out of" text lines up with the foot of the
    // large number rather than with its middle.
    row->addWidget(points_, 0, Qt::AlignBaseline);
    row->addWidget(outOf_, 0, Qt::AlignBaseline);
    row->addStretch(1);
    column->addLayout(row);
    sentence_->setObjectName(QStringLiteral("scoreSentence"));
    column->addWidget(sentence_);
    nextStep_->setObjectName(QStringLiteral("nextStep"));
    auto* step = new QHBoxLayout(nextStep_);
    step->setContentsMargins(0, 0, 0, 0);
    step->setSpacing(6);
    // Plain text: the step is done elsewhere (the sidebar's add menu, the settings), so
    // nothing here may look like a link that leads there.
    nextStepText_->setObjectName(QStringLiteral("nextStepText"));
    step->addWidget(nextStepText_, 1);
    column->addWidget(nextStep_);
    shell::onStatusChange(model_, this, [this] { refresh(); });
    // The score is worked out anew when the verification time, the damage found or the footprint
    // changes, as well as on a change of status.
    for (auto signal :
         {&model::Maintenance::verifiedAtChanged, &model::Maintenance::damageFoundChanged})
        connect(&model_.maintenance(), signal, this, &ProtectionScoreSection::refresh);
    connect(&model_, &Model::footprintChanged, this, &ProtectionScoreSection::refresh);
    refresh();
}

// Reading the model is kept apart from showing the result: present works from the score it is
// given alone.
void ProtectionScoreSection::refresh() {
    present(model::ModelStatus::protectionScore(model_));
}

void ProtectionScoreSection::present(const ProtectionScore& score) {
    points_->setText(qt(localized("%lld", {score.points})));
    // The cap is tested first and outranks the number: a capped score of 85 gets the attention
    // colour. Without a cap, 59 is shown in the quiet colour and 60 in the good one.
    const QColor colour = score.isCapped()    ? attentionColour()
                          : score.points < 60 ? secondaryColour()
                                              : goodColour();
    QPalette palette = points_->palette();
    palette.setColor(QPalette::WindowText, colour);
    points_->setPalette(palette);
    outOf_->setText(qt(localized("out of %lld", {score.outOf})));
    sentence_->setText(qt(score.sentence()));
    // No next step hides the whole row, and its old text is left in place unseen. A step worth 15
    // points ends in "(+15)".
    const auto next = score.nextStep();
    nextStep_->setVisible(next.has_value());
    if (next) nextStepText_->setText(qt(localized("%@ (+%lld)", {next->what, next->points})));
}

}  // namespace tandrel::views
