/*
 * Draws the locations and what can be done with them, afresh from the model whenever one of the
 * watched signals fires. The constructor ties those signals to `redraw`; `draw` then builds the
 * header, the rows, the repair buttons and the notes in one pass, with a single count of confirmed
 * copies behind the rows' colours and the closing sentence. Clicks on the buttons made here go
 * straight to the model or its parts, and what they change shows once a signal brings the next
 * drawing. Handlers that act on a location keep their own copy of it, as the model's list may have
 * changed by the time of the click.
 */
#include "app/ui/panes/locations/LocationsSection.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/status/ModelStatus.hpp"
#include "app/ui/panes/locations/AddLocationMenu.hpp"
#include "app/ui/panes/locations/CopyWaysOn.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/FittingLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/RowOrColumn.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/model/Copies.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;
using Location = model::Locations::Location;
using Kind = Location::State::Kind;

// Judges by the kind alone. `locationRow` asks the state's own `isSettled()` first, and a no from
// there wins over the kind, so the two checks cannot stand in for each other.
bool settled(Kind kind) {
    return kind == Kind::primary || kind == Kind::current;
}

}  // namespace

// The views must go on pointing at string literals: `locationRow` hands `data()` to `fromLatin1`,
// which reads up to a terminating zero that a view by itself does not promise. The switch has no
// default, so that a compiler which warns of unhandled enumerators can point at a newly added
// kind.
std::string_view LocationsSection::stateSymbol(Kind kind) {
    switch (kind) {
        case Kind::behind:
            return "clock.badge.exclamationmark";
        case Kind::notReachable:
            return "cable.connector.slash";
        case Kind::failed:
        case Kind::foreign:
        case Kind::primaryOlder:
            return "exclamationmark.triangle.fill";
        case Kind::primary:
            return "internaldrive";
        case Kind::current:
            return "checkmark.circle.fill";
        case Kind::unknown:
            return "questionmark.circle";
        case Kind::empty:
            return "tray";
    }
    // Reached only by a value that none of the cases names; it then looks the same as an unknown
    // state.
    return "questionmark.circle";
}

// The kind decides first, the count only afterwards: `behind` takes the attention colour whether 0
// or 3 copies are confirmed, while `current` is green with 1 and falls back to the secondary
// colour with 0.
QColor LocationsSection::stateColour(Kind kind, std::int64_t confirmedCopies) {
    if (!settled(kind)) return attentionColour();
    // Green only while a copy is confirmed: a primary with no backup yet reassures no one.
    return confirmedCopies > 0 ? goodColour() : secondaryColour();
}

// A path such as /media/disk/backup gives "backup". One that ends in a slash, such as
// /media/disk/, has an empty file name, so the whole path is shown instead of a blank label.
QString LocationsSection::shortName(const Location& location) {
    const std::string name = std::filesystem::path(location.path).filename().string();
    return qt(name.empty() ? location.path : name);
}

// The base class is built before `context_`, so the drawing function handed to it must not run
// until the member is set. That is why the first drawing is asked for at the end of the body.
LocationsSection::LocationsSection(const PaneContext& context, QWidget* parent)
    : RedrawnColumn(
          8, [this](QVBoxLayout* column) { draw(column); }, parent),
      context_(context) {
    setObjectName(QStringLiteral("locationsSection"));
    Model& model = context_.model;
    model::Locations& locations = model.locations();
    using L = model::Locations;
    // The braced list needs one element type, and a pointer to a signal carries its class in its
    // type. Signals of different classes therefore go in loops of their own, and a signal with
    // other parameters cannot simply join a list.
    for (auto signal : {&L::locationsChanged, &L::isWorkingChanged, &L::lastMessageChanged,
                        &L::rotationChanged, &L::changingFromChanged})
        connect(&locations, signal, this, &LocationsSection::redraw);
    using M = model::Maintenance;
    for (auto signal : {&M::damageFoundChanged, &M::repairPlanChanged, &M::repairSummaryChanged})
        connect(&model.maintenance(), signal, this, &LocationsSection::redraw);
    for (auto signal : {&Model::remoteCopiesWaitingChanged, &Model::copyBehindNoteChanged,
                        &Model::summaryChanged})
        connect(&model, signal, this, &LocationsSection::redraw);
    connect(&model.timing(), &model::Timing::scheduleChanged, this, &LocationsSection::redraw);
    drawNow();
}

QWidget* LocationsSection::header() {
    Model& model = context_.model;
    const bool working = model.locations().isWorking();
    auto* heading = new QLabel(fixedText("Locations"));
    heading->setObjectName(QStringLiteral("locationsHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(roleFont(FontRole::headline));

    auto* check = smallButton(fixedText("Check All"), "checkAllButton");
    // The model is the connection's context object, so Qt drops the handler if the model is
    // destroyed before the button.
    connect(check, &QPushButton::clicked, &model, [&model] { model.checkLocations(); });
    // Remote copies too, whatever the network: the person asked for it.
    auto* update = smallButton(fixedText("Update All"), "updateAllButton");
    connect(update, &QPushButton::clicked, &model, [&model] { model.updateLocations(true); });
    QToolButton* add = addLocationMenu(context_);
    // Nothing switches these controls back on in place: the end of the work fires
    // `isWorkingChanged`, and the redraw makes a new header with `working` false. The casts are
    // there because the three pointers differ in type and the braced list needs a common one.
    for (QWidget* control :
         {static_cast<QWidget*>(check), static_cast<QWidget*>(update), static_cast<QWidget*>(add)})
        control->setEnabled(!working);

    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("locationsHeader"));
    auto* line = new FittingLine(heading, holder);
    line->addWidget(check);
    line->addWidget(update);
    line->addWidget(add);
    return holder;
}

// Lays out symbol, texts and state from left to right, with "Remove" at the end. The state's
// sentence normally stands beside the texts; only a main location put back to an older state, with
// no change running, has it under the name together with its two buttons.
QWidget* LocationsSection::locationRow(const Location& location, std::int64_t confirmed) {
    const Kind kind = location.state.kind();
    auto* entry = new QWidget;
    entry->setObjectName(QStringLiteral("locationEntry"));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(10);
    // A backup this account cannot write to reassures no one.
    const QColor colour =
        location.state.isSettled() ? stateColour(kind, confirmed) : attentionColour();
    QLabel* mark = symbolLabel(stateSymbol(kind), 16, colour);
    mark->setProperty("colour", colour);
    mark->setObjectName(QStringLiteral("locationSymbol"));
    mark->setProperty("symbol", QString::fromLatin1(stateSymbol(kind).data()));
    mark->setFixedWidth(18);
    mark->setAlignment(Qt::AlignCenter);
    row->addWidget(mark, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new Sentence(qt(location.title()));
    title->setObjectName(QStringLiteral("locationTitle"));
    texts->addWidget(title);
    auto* subtitle = detailLine(qt(location.subtitle()), "locationSubtitle");
    texts->addWidget(subtitle);
    if (location.cloudNote) {
        auto* note = new Sentence(qt(*location.cloudNote), FontRole::caption, attentionColour());
        note->setObjectName(QStringLiteral("locationCloudNote"));
        texts->addWidget(note);
    }
    // Having a lock and having something to say about it are separate questions: without a
    // sentence no line is added, rather than an empty one.
    if (location.objectLock)
        if (const auto sentence = location.objectLock->sentence()) {
            auto* lock = new Sentence(qt(*sentence), FontRole::caption, secondaryColour());
            lock->setObjectName(QStringLiteral("locationObjectLock"));
            texts->addWidget(lock);
        }
    // A Bring Back or a Let Go from this copy says that it works, and offers neither
    // again, until its outcome is there.
    const auto* running = context_.model.locations().changeRunningAt(location);
    // A running change lends its own sentence and calms the text's colour even where the state is
    // not settled. The symbol keeps the colour worked out above, so a `primaryOlder` row during a
    // Bring Back still has its warning mark beside a sentence in the secondary colour.
    auto* sentence =
        new Sentence(qt(running ? running->sentence : location.sentence()), FontRole::callout,
                     location.state.isSettled() || running ? secondaryColour() : attentionColour());
    sentence->setObjectName(QStringLiteral("locationState"));
    if (kind == Kind::primaryOlder && !running) {
        // The ways on from a main location put back to an older state of itself: what
        // only this copy holds comes back into it, or goes by the person's choice. The
        // long sentence and its two buttons take the row's width under the name, so
        // that neither squeezes the name or the sentence into a narrow column.
        texts->addSpacing(4);
        texts->addWidget(sentence);
        // The names are bound by position: both fields have the same pointer type, so changing
        // their order in the struct would swap the two buttons here without a compiler error.
        const auto [bringBack, letGo] = copyWaysOnButtons(context_, location);
        auto* ways = new QHBoxLayout;
        ways->setSpacing(8);
        ways->addWidget(bringBack);
        ways->addWidget(letGo);
        ways->addStretch(1);
        texts->addSpacing(4);
        texts->addLayout(ways);
        row->addLayout(texts, 1);
    } else {
        // Stretches of 3 and 2 share the width left by the symbol and the button: of 500 pixels
        // the texts get about 300 and the sentence 200, as far as their minimum sizes allow.
        row->addLayout(texts, 3);
        sentence->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(sentence, 2, Qt::AlignVCenter);
    }
    if (kind != Kind::primary) {
        auto* remove = smallButton(fixedText("Remove"), "removeLocationButton");
        remove->setAccessibleName(qt(localized("Remove %@", {location.title()})));
        model::Locations& locations = context_.model.locations();
        // `location` refers to an entry of the model's list, which may be gone or changed before
        // the click, so the handler holds a copy. `locations` can be captured by reference, as it
        // names the model's own object and not a local one.
        const Location removed = location;
        connect(remove, &QPushButton::clicked, &locations,
                [&locations, removed] { locations.remove(removed); });
        row->addWidget(remove, 0, Qt::AlignVCenter);
    }
    return entry;
}

// Repairing takes two clicks. Without a plan that can repair, a button asks for one from its
// location; `repairPlanChanged` then redraws the block, and if the new plan can repair, the
// buttons are labelled "Repair from" and carry it out.
QWidget* LocationsSection::repairBlock() {
    Model& model = context_.model;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("repairBlock"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    if (const auto& summary = model.maintenance().repairSummary()) {
        auto* shown = new Sentence(qt(*summary), FontRole::callout, secondaryColour());
        shown->setObjectName(QStringLiteral("repairSummary"));
        column->addWidget(shown);
    }
    // The plan is tested before it is dereferenced, so having no plan counts as not being able to
    // repair.
    const bool canRepair =
        model.maintenance().repairPlan() && model.maintenance().repairPlan()->canRepair();
    // Many locations make a column in a narrow pane rather than a row cut off.
    auto* buttons = new RowOrColumn(8);
    buttons->setObjectName(QStringLiteral("repairButtons"));
    for (const Location& location : model.locations().locations()) {
        // The primary gets no button, since the buttons name the other locations to repair from.
        if (location.isPrimary()) continue;
        const std::string name = shortName(location).toStdString();
        auto* button = smallButton(qt(canRepair ? localized("Repair from %@", {name})
                                                : localized("See What %@ Can Fix", {name})),
                                   "repairButton");
        const Location from = location;
        // `canRepair` is captured by value, so that a click does what the button's label said when
        // it was drawn, even if the plan has changed since.
        connect(button, &QPushButton::clicked, &model, [&model, from, canRepair] {
            if (canRepair)
                model.maintenance().carryOutRepair(from);
            else
                model.maintenance().planRepair(from);
        });
        buttons->add(button);
    }
    column->addWidget(buttons);
    return block;
}

void LocationsSection::draw(QVBoxLayout* column) {
    Model& model = context_.model;
    const model::Locations& locations = model.locations();
    // Counted once for the whole drawing, so the colours of the rows and the sentence at the end
    // cannot disagree.
    const std::int64_t confirmed = model::ModelStatus::confirmedCopiesOfTheBackup(model);
    column->addWidget(header());

    auto* box = new RoundedPanel(controlBackground(), {}, 8);
    box->setObjectName(QStringLiteral("locationList"));
    auto* list = new QVBoxLayout(box);
    list->setContentsMargins(14, 0, 14, 0);
    list->setSpacing(0);
    const auto& all = locations.locations();
    for (const Location& location : all) {
        list->addWidget(locationRow(location, confirmed));
        // The last entry, known by its id, has no line after it: three locations give two
        // dividers. `back()` is only called inside the loop, so an empty list never reaches it.
        if (location.id != all.back().id) list->addWidget(rowDivider("locationDivider"));
    }
    column->addWidget(box);

    if (const auto rotation = locations.rotationSentence())
        column->addWidget(labelledSentence(qt(*rotation), "arrow.triangle.2.circlepath",
                                           FontRole::callout, secondaryColour(),
                                           "rotationSentence"));
    if (const auto& message = locations.lastMessage()) {
        auto* shown = new Sentence(qt(*message), FontRole::callout, secondaryColour());
        shown->setObjectName(QStringLiteral("locationsMessage"));
        column->addWidget(shown);
    }
    // Damage alone is not enough: with a single location there is no other to repair from, and the
    // block would have no button.
    if (model.maintenance().damageFound() && all.size() > 1) column->addWidget(repairBlock());
    if (const auto& waiting = model.remoteCopiesWaiting())
        column->addWidget(labelledSentence(qt(*waiting), "wifi.exclamationmark", FontRole::caption,
                                           secondaryColour(), "remoteCopiesWaiting"));
    if (const auto& behind = model.copyBehindNote())
        column->addWidget(labelledSentence(qt(*behind), "clock.badge.exclamationmark",
                                           FontRole::callout, attentionColour(), "copyBehindNote"));
    // Unlike the notes above it, this sentence has no condition, so a count of zero is put into
    // words too.
    auto* count =
        new Sentence(qt(CopyCount::sentence(confirmed)), FontRole::callout, secondaryColour());
    count->setObjectName(QStringLiteral("copyCount"));
    column->addWidget(count);
}

}  // namespace tandrel::views
