/*
 * Keeps the rules about what stays out of backups and lets the person change them. A button, the
 * Return key or a menu entry writes to the model's LeftOut store or sets a refusal in the model.
 * The change signals then redraw the list column, so the handlers that add or put back a rule
 * never touch the rows themselves. The half-typed pattern lives in the window's state, which fills
 * the field again when the section is built anew.
 */
#include "app/ui/panes/overview/LeftOutSection.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/FittingLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/model/Exclusions.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;

// Decimal gigabytes, in 64 bits: the 5 GB entry stores 5 * 1,000,000,000 = 5,000,000,000 bytes,
// which would overflow a 32-bit int.
constexpr std::int64_t bytesInGB = 1'000'000'000;
constexpr int sizeLimitsInGB[] = {1, 2, 5, 10, 50};

// Blanks and tabs off both ends, as the store trims a pattern.
QString trimmedPattern(const QString& text) {
    // The two ends close in on the part to keep, which runs from first up to but not including
    // last. A blank, "*.mov" and a tab make 7 characters: first stops at 1, last at 6, and mid(1,
    // 5) gives "*.mov". Other white space, such as a line break, counts as part of the pattern.
    qsizetype first = 0;
    qsizetype last = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (first < last && blank(text[first]))
        ++first;
    // Text that is all blanks has already brought first up to last, so this loop does not run and
    // the result is empty.
    while (last > first && blank(text[last - 1]))
        --last;
    return text.mid(first, last - first);
}

// A rule's detail, in the quiet look of a detail line but wrapping as a sentence.
Sentence* detailSentence(const QString& text) {
    auto* sentence = new Sentence(text, FontRole::caption, secondaryColour());
    sentence->setObjectName(QStringLiteral("leftOutDetail"));
    return sentence;
}

// The pattern field asks for at least 240 points beside its controls, yet gives way
// to a narrow pane, where it stands over them at the pane's width.
class PatternField final : public QLineEdit {
public:
    // A hint and not a minimum width, so that a layout may still make the field narrower. A base
    // width of 150 becomes 240, and one of 300 stays 300.
    QSize sizeHint() const override {
        const QSize base = QLineEdit::sizeHint();
        return {std::max(base.width(), 240), base.height()};
    }
};

}  // namespace

LeftOutSection::LeftOutSection(const PaneContext& context, QWidget* parent)
    : QWidget(parent),
      context_(context),
      patternField_(new PatternField),
      choices_(new RedrawnColumn(8, [this](QVBoxLayout* column) { drawChoices(column); })) {
    setObjectName(QStringLiteral("leftOutSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 2, 0, 0);
    header->setSpacing(8);
    auto* title = new Sentence(fixedText("Left out"), FontRole::caption, secondaryColour());
    title->setObjectName(QStringLiteral("leftOutTitle"));
    header->addWidget(title, 1, Qt::AlignVCenter);
    auto* folder = smallButton(fixedText("Leave Out a Folder..."), "leaveOutFolderButton");
    connect(folder, &QPushButton::clicked, this, &LeftOutSection::leaveOutFolder);
    header->addWidget(folder, 0, Qt::AlignVCenter);
    column->addLayout(header);

    column->addWidget(choices_);

    patternField_->setObjectName(QStringLiteral("patternField"));
    patternField_->setPlaceholderText(fixedText("Leave out anything matching, such as *.mov"));
    patternField_->setAccessibleName(fixedText("Leave out anything matching, such as *.mov"));
    // Filled in before textChanged is connected, so putting the text back does not write it to the
    // state a second time.
    patternField_->setText(qt(context_.state.patternBeingTyped));
    auto* line = new FittingLine(patternField_);
    line->setObjectName(QStringLiteral("patternLine"));
    line->addWidget(patternControls());
    column->addLayout(line);
    // The state keeps the text just as typed, blanks included. Trimming is only for judging the
    // button here and for adding the pattern.
    connect(patternField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Only this section reads the typed text: no other view needs telling.
        context_.state.patternBeingTyped = text.toStdString();
        leaveOut_->setEnabled(!trimmedPattern(text).isEmpty());
    });
    // Return works even while the button is disabled, so addPattern can be reached with an empty
    // pattern and leaves the verdict to the pattern rules.
    connect(patternField_, &QLineEdit::returnPressed, this, &LeftOutSection::addPattern);
    // No textChanged came for the text put back above, so the button's first state is worked out
    // here.
    leaveOut_->setEnabled(!trimmedPattern(patternField_->text()).isEmpty());

    Model& model = context_.model;
    connect(&model.leftOut(), &model::LeftOut::chosenChanged, choices_, &RedrawnColumn::redraw);
    connect(&model, &Model::leftOutRefusalChanged, choices_, &RedrawnColumn::redraw);
    connect(&model, &Model::leftOutNoteChanged, choices_, &RedrawnColumn::redraw);
    // The signals only tell of later changes; the first content has to be drawn by hand.
    choices_->drawNow();
}

// Besides building the row this sets leaveOut_, which is null until then. The constructor has to
// call it before it enables the button or lets the text handler run.
QWidget* LeftOutSection::patternControls() {
    auto* controls = new QWidget;
    controls->setObjectName(QStringLiteral("patternControls"));
    auto* row = new QHBoxLayout(controls);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    leaveOut_ = smallButton(fixedText("Leave Out"), "leaveOutPatternButton");
    connect(leaveOut_, &QPushButton::clicked, this, &LeftOutSection::addPattern);
    row->addWidget(leaveOut_, 0, Qt::AlignVCenter);

    auto* size = new QToolButton;
    size->setObjectName(QStringLiteral("sizeMenu"));
    size->setText(fixedText("Size..."));
    size->setAccessibleName(fixedText("Size..."));
    size->setFont(roleFont(FontRole::callout));
    size->setAutoRaise(true);
    size->setPopupMode(QToolButton::InstantPopup);
    size->setToolButtonStyle(Qt::ToolButtonTextOnly);
    size->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // QToolButton::setMenu does not take ownership, so the menu gets the button as its parent and
    // is deleted with it.
    auto* menu = new QMenu(size);
    // The menu's actions hold a reference to this store, so the model has to outlive the section.
    // The connections end with the section, which is their context object.
    model::LeftOut& store = context_.model.leftOut();
    QAction* none = menu->addAction(fixedText("No size limit"));
    none->setObjectName(QStringLiteral("noSizeLimit"));
    connect(none, &QAction::triggered, this, [&store] { store.setLargerThan(std::nullopt); });
    for (const int gigabytes : sizeLimitsInGB) {
        QAction* limit = menu->addAction(qt(localized("Over %lld GB", {gigabytes})));
        limit->setObjectName(QStringLiteral("over%1GB").arg(gigabytes));
        // The number is copied into the slot, since the loop variable is gone by the time the
        // entry is chosen. The store keeps one optional limit, so a new choice takes the place of
        // the one before.
        connect(limit, &QAction::triggered, this,
                [&store, gigabytes] { store.setLargerThan(gigabytes * bytesInGB); });
    }
    size->setMenu(menu);
    row->addWidget(size, 0, Qt::AlignVCenter);
    return controls;
}

// The detail widget becomes a child of the row through its layout, so each call needs a fresh one.
// The row itself is returned without a parent, and the caller has to place it in a layout.
QWidget* LeftOutSection::leftOutRow(const QString& name, QWidget* detail, const char* symbol,
                                    std::function<void()> putBack) {
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("leftOutRow"));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(8);
    // A fixed width a little over the symbol's 16 lines the names up whatever the shape of the
    // symbol.
    QLabel* mark = symbolLabel(symbol, 16, secondaryColour());
    mark->setFixedWidth(18);
    mark->setAlignment(Qt::AlignCenter);
    row->addWidget(mark, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new Sentence(name);
    title->setObjectName(QStringLiteral("leftOutName"));
    texts->addWidget(title);
    texts->addWidget(detail);
    row->addLayout(texts, 1);

    auto* button = smallButton(fixedText("Put Back"), "putBackButton");
    // Every row's button reads the same, so the accessible name adds which rule it would put back.
    button->setAccessibleName(qt(localized("Put back %@", {name.toStdString()})));
    // The method is static and has no section to bind to, so the button is the context object and
    // the callback goes when the row does.
    QObject::connect(button, &QPushButton::clicked, button, std::move(putBack));
    row->addWidget(button, 0, Qt::AlignVCenter);
    return entry;
}

// Draws from the top down: refusal, note, then the rows or the sentence for no choices. The first
// two come before the check for choices, so they show even when the list is empty.
void LeftOutSection::drawChoices(QVBoxLayout* column) {
    Model& model = context_.model;
    if (const auto& refusal = model.leftOutRefusal()) {
        auto* shown = new Sentence(qt(*refusal), FontRole::caption, attentionColour());
        shown->setObjectName(QStringLiteral("leftOutRefusal"));
        column->addWidget(shown);
    }
    if (const auto& note = model.leftOutNote()) {
        auto* shown = new Sentence(qt(*note), FontRole::caption, secondaryColour());
        shown->setObjectName(QStringLiteral("leftOutNote"));
        column->addWidget(shown);
    }
    model::LeftOut& store = model.leftOut();
    const Exclusions::Chosen& chosen = store.chosen;
    if (chosen.isEmpty()) {
        // Every rule that applies without a choice, so that "Nothing else" is true.
        auto* nothing =
            new Sentence(qt(Exclusions::alreadyLeftOutSentence(model.protectsWholeComputer())),
                         FontRole::caption, secondaryColour());
        nothing->setObjectName(QStringLiteral("nothingLeftOut"));
        column->addWidget(nothing);
        return;
    }
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("leftOutRows"));
    auto* list = new QVBoxLayout(rows);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(4);
    // The set is ordered by plain byte comparison already.
    for (const std::string& path : chosen.folders) {
        // A path such as "/srv/media/Films" is named "Films". The root "/" has no last part, so
        // the whole path stands in for the name.
        const QString name = QFileInfo(qt(path)).fileName();
        // The callback holds its own copy of the path, because a reference into the set would
        // dangle once the entry is removed.
        list->addWidget(leftOutRow(name.isEmpty() ? qt(path) : name,
                                   detailLine(qt(path), "leftOutDetail"), "folder",
                                   [&store, path] { store.removeFolder(path); }));
    }
    for (const std::string& pattern : chosen.patterns)
        list->addWidget(
            leftOutRow(qt(pattern), detailSentence(fixedText("Any file whose name matches this")),
                       "asterisk", [&store, pattern] { store.removePattern(pattern); }));
    // At most one row, since the limit is a single optional. The menu offers only positive limits,
    // so the cast to unsigned keeps their value. Putting it back does the same as choosing "No
    // size limit".
    if (const auto limit = chosen.largerThan)
        list->addWidget(leftOutRow(
            qt(localized("Files over %@", {Phrasing::bytes(static_cast<std::uint64_t>(*limit))})),
            detailSentence(fixedText("Whatever they are and wherever they are")), "scalemass",
            [&store] { store.setLargerThan(std::nullopt); }));
    column->addWidget(rows);
}

void LeftOutSection::leaveOutFolder() {
    Model& model = context_.model;
    if (!context_.dialogs.chooseFolderTo) return;
    const auto chosen = context_.dialogs.chooseFolderTo(
        this, fixedText("Leave Out"), fixedText("Choose a folder inside one you are protecting."));
    // A cancelled panel ends here, before the refusal is touched, so an earlier refusal stays on
    // show.
    if (!chosen || chosen->isEmpty()) return;
    // Cleaning works on the text alone: "/srv/media/../films/" becomes "/srv/films", and symbolic
    // links are not followed. Without it a trailing slash would leave the name used in the refusal
    // empty.
    const std::string path = QDir::cleanPath(*chosen).toStdString();
    std::vector<std::string> protectedFolders;
    for (const auto& source : model.sources().sources)
        protectedFolders.push_back(source.path);
    // While the whole computer is protected, every folder on it is inside what is
    // protected, though the folder list may be empty; the root itself is not.
    const std::string wholeComputer(WholeComputer::dataVolume);
    // The folder list is tried first; whole-computer protection can then turn a no into a yes, but
    // never a yes into a no.
    bool inside = model::LeftOut::isInside(path, protectedFolders);
    if (model.protectsWholeComputer())
        inside =
            inside || (path != wholeComputer && model::LeftOut::isInside(path, {wholeComputer}));
    if (inside) {
        model.setLeftOutRefusal(std::nullopt);
        model.leftOut().addFolder(path);
        return;
    }
    const QString name = QFileInfo(qt(path)).fileName();
    model.setLeftOutRefusal(localized(
        "%@ is not inside any folder you are protecting, so leaving it out would change nothing.",
        {name.isEmpty() ? path : name.toStdString()}));
}

void LeftOutSection::addPattern() {
    Model& model = context_.model;
    const std::string pattern = trimmedPattern(patternField_->text()).toStdString();
    // A refused pattern stays in the field, so that it can be corrected rather than typed again.
    if (const auto refusal = LeftOutPatternRules::refusal(pattern)) {
        model.setLeftOutRefusal(*refusal);
        return;
    }
    model.setLeftOutRefusal(std::nullopt);
    model.leftOut().addPattern(pattern);
    // Clearing fires textChanged, which also empties the remembered text and disables the button.
    // The pattern was copied out beforehand, so the store already has it.
    patternField_->clear();
}

}  // namespace tandrel::views
