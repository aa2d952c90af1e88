/*
 * Draws what the backup protects: the whole computer, a list of chosen folders, or what the newest
 * backup already holds. The widget itself only ties the model's signals to `redraw`;
 * `drawControls` reads the model and builds the column anew each time. The clicks handled here
 * change the model, or call the context's `addSource`, and the result shows with the next drawing.
 * Below the main part come the section on what is left out and the notes, each note present only
 * while the model has something to say.
 */
#include "app/ui/panes/overview/BackupControls.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/panes/overview/LeftOutSection.hpp"
#include "app/ui/panes/overview/OverviewStatus.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneRoutes.hpp"
#include "core/model/PhoneBackups.hpp"
#include "core/model/WholeComputer.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/PhotoLibraryAdvice.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;
using Standing = SnapshotHelperClient::Standing;

// A folder: its symbol, its name over its path, and optionally a button at the end.
QWidget* folderRow(const QString& name, const QString& path, QWidget* button) {
    // Rows start without margins, which suits the list of held folders with its own spacing;
    // `foldersCard` sets other margins on the row it gets back.
    auto* entry = new QWidget;
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(symbolLabel("folder", 16, secondaryColour()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = new Sentence(name);
    title->setObjectName(QStringLiteral("folderName"));
    texts->addWidget(title);
    auto* where = detailLine(path, "folderPath");
    texts->addWidget(where);
    row->addLayout(texts, 1);
    // A null button is allowed and leaves the row without one; `alreadyHeld` relies on this, as
    // its folders cannot be removed here.
    if (button) row->addWidget(button, 0, Qt::AlignVCenter);
    return entry;
}

// Gives back two things: the box as the result, and through `layout` the column inside it that the
// caller fills. The box owns that column. `vertical` is the space above and below the content: 0
// where the rows bring their own, 8 for a single block.
RoundedPanel* listBox(QVBoxLayout*& layout, int vertical) {
    auto* box = new RoundedPanel(controlBackground(), {}, 8);
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, vertical, 14, vertical);
    layout->setSpacing(0);
    return box;
}

// One row for each source, with lines between them: three folders give two lines. The card is only
// drawn for a list that is not empty, though an empty one would merely give an empty box.
QWidget* foldersCard(Model& model) {
    QVBoxLayout* list = nullptr;
    auto* card = listBox(list, 0);
    card->setObjectName(QStringLiteral("folderList"));
    const auto& sources = model.sources().sources;
    for (const auto& source : sources) {
        auto* remove = smallButton(fixedText("Remove"), "removeSourceButton");
        // The handler needs its own copy of the path, as `source` refers into the model's list,
        // and removing a source is just what changes that list.
        const std::string path = source.path;
        QObject::connect(remove, &QPushButton::clicked, &model,
                         [&model, path] { model.removeSource(path); });
        QWidget* entry = folderRow(qt(source.label), qt(source.path), remove);
        entry->setObjectName(QStringLiteral("sourceRow"));
        // `layout()` is the row's layout made in `folderRow`. The 8 above and below replace its
        // zero margins, so that the dividers keep their distance from the text while the card
        // itself adds none.
        entry->layout()->setContentsMargins(0, 8, 0, 8);
        list->addWidget(entry);
        // Paths, not places, decide: an entry is followed by a line unless it is the last one's.
        if (source.path != sources.back().path) {
            list->addWidget(rowDivider("sourceDivider"));
        }
    }
    return card;
}

// What the newest backup read, for a computer that has chosen no folders for it.
QWidget* alreadyHeld(const std::vector<std::string>& paths) {
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("alreadyHeld"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        new Sentence(fixedText("This computer is not adding to this backup yet. It already holds:"),
                     FontRole::callout, secondaryColour()));
    // The paths are all that is passed in, so the name is derived from each path, where a chosen
    // source brings its own label.
    for (const std::string& path : paths) {
        QWidget* entry = folderRow(qt(Model::sourceName(path)), qt(path), nullptr);
        entry->setObjectName(QStringLiteral("heldRow"));
        column->addWidget(entry);
    }
    return block;
}

}  // namespace

// Stands outside the unnamed namespace, so it can be called from other files as well as from
// `drawControls` below. It builds the block once from the model's present state and connects no
// redraw: whoever places it has to build it again when the standing, the note or the access
// changes.
QWidget* wholeComputerRow(const PaneContext& context) {
    Model& model = context.model;
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("wholeComputerRow"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    QVBoxLayout* inside = nullptr;
    auto* row = listBox(inside, 8);
    auto* line = new QHBoxLayout;
    line->setSpacing(10);
    line->addWidget(symbolLabel("desktopcomputer", 16, secondaryColour()), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new Sentence(fixedText("This whole computer")));
    texts->addWidget(
        new Sentence(fixedText("Every account, app, setting and file on this computer's "
                               "own disks: the root file system and the disks "
                               "mounted below it, such as a separate /home. "
                               "Removable drives, network shares, temporary file "
                               "systems and the backup itself are left out."),
                     FontRole::caption, secondaryColour()));
    line->addLayout(texts, 1);
    inside->addLayout(line);
    column->addWidget(row);

    const Standing standing = model.snapshotHelperStanding();
    // Each standing must set a text, since `text` goes into the label after the switch whichever
    // case ran; a new standing needs a case of its own. `button` may stay null, which means that
    // there is nothing to turn on, as with `ready`.
    const char* text = nullptr;
    const char* button = nullptr;
    QColor colour = secondaryColour();
    switch (standing) {
        case Standing::ready:
            text = "Each backup reads a snapshot of the computer taken at one instant.";
            break;
        case Standing::needsApproval:
            text =
                "Allow the snapshot helper to start with the system, and each backup reads a "
                "snapshot of the computer taken at one instant. The system asks for your "
                "password once.";
            button = "Allow Snapshot Helper";
            // Only this case takes the attention colour, as the helper is waiting for the person.
            // Without snapshots the backups still run, so `notInstalled` keeps the quiet colour
            // and merely offers the button.
            colour = attentionColour();
            break;
        case Standing::notInstalled:
            text =
                "Backups read the computer as it is, so a file being written during one can be "
                "caught half way. Turn on snapshots and each backup reads the computer as it was "
                "at one instant. The system asks for your password once.";
            button = "Turn On Snapshots";
            break;
    }
    column->addWidget(labelledSentence(fixedText(text), "camera.aperture", FontRole::callout,
                                       colour, "snapshotLabel"));
    if (button) {
        auto* install = smallButton(fixedText(button), "snapshotButton");
        // One handler serves both labels: allowing the helper and turning snapshots on are the
        // same call to `install()`. Its result is put into the model, so if `notInstalled` turns
        // into `needsApproval`, the next drawing shows the other text and "Allow Snapshot Helper".
        QObject::connect(install, &QPushButton::clicked, &model, [&model] {
            const Standing now = model.snapshotHelper().install();
            // Nothing else would change on the screen: say why it stayed off.
            if (now == Standing::notInstalled)
                model.setSnapshotNote(localized(
                    "Snapshots could not be turned on: the system did not start the snapshot "
                    "helper, which may not be installed here. Backups go on reading the files "
                    "as they are."));
            model.setSnapshotHelperStanding(now);
        });
        column->addWidget(install, 0, Qt::AlignLeft);
    }
    if (const auto& note = model.snapshotNote()) {
        auto* shown = new Sentence(qt(*note), FontRole::caption, secondaryColour());
        shown->setObjectName(QStringLiteral("snapshotNote"));
        column->addWidget(shown);
    }
    // Running as an ordinary user, files only the administrator can read are reported as
    // unreadable. The person is told so; no setting here would change it, so no button
    // offers one.
    if (const auto access = model.wholeComputerAccess().sentence())
        column->addWidget(labelledSentence(qt(*access), "lock.shield", FontRole::callout,
                                           attentionColour(), "fullDiskAccess"));
    return block;
}

namespace {

// Builds the column from top to bottom out of the model's present state. It keeps nothing between
// calls, so whatever is to show up here has to be readable from the model and announced by one of
// the signals that `BackupControls` listens to.
void drawControls(const PaneContext& context, QVBoxLayout* column) {
    Model& model = context.model;
    const bool whole = model.protectsWholeComputer();
    auto* header = new QHBoxLayout;
    auto* title =
        new Sentence(fixedText(whole ? "What is being protected" : "Folders being protected"),
                     FontRole::headline);
    title->setObjectName(QStringLiteral("protectedTitle"));
    header->addWidget(title, 1);
    auto* add = smallButton(fixedText("Add Folder..."), "addFolderButton");
    // With the whole computer protected a single folder would add nothing, so the button is
    // disabled but stays in its place.
    add->setEnabled(!whole);
    // The callback is copied into the handler, so it does not depend on how long `context` lives.
    // It may be empty, and calling an empty `std::function` throws, hence the test; the click then
    // does nothing.
    QObject::connect(add, &QPushButton::clicked, add, [add = context.addSource] {
        if (add) add();
    });
    header->addWidget(add);
    column->addLayout(header);

    auto* toggle = new QCheckBox(fixedText("Protect this whole computer"));
    toggle->setObjectName(QStringLiteral("wholeComputerToggle"));
    // Set before the connection below is made: `toggled` also fires for a change made by code, and
    // each drawing with the whole computer protected would otherwise send the choice back to the
    // model.
    toggle->setChecked(whole);
    QObject::connect(toggle, &QCheckBox::toggled, &model,
                     [&model](bool on) { model.setWholeComputer(on); });
    column->addWidget(toggle);

    if (const auto& estimate = model.firstBackupEstimate())
        column->addWidget(labelledSentence(qt(*estimate), "clock.badge.questionmark",
                                           FontRole::callout, secondaryColour(), "estimate"));

    const auto& sources = model.sources().sources;
    const auto& snapshots = model.summary().snapshots;
    // The whole computer comes first, whatever folders are also listed. Without it, chosen folders
    // give the card; with none chosen, the newest backup decides: if it read /home/a, that path is
    // shown as already held, and if there is no backup or it names no paths, the person is asked
    // to add a folder.
    if (whole) {
        column->addWidget(wholeComputerRow(context));
    } else if (sources.empty()) {
        // The order of the two tests matters: `back()` on an empty list is undefined, so emptiness
        // has to be ruled out first.
        if (snapshots.empty() || snapshots.back().sourcePaths.empty()) {
            auto* nothing =
                new Sentence(fixedText("Nothing is being protected yet. Add a folder to start."),
                             FontRole::callout, secondaryColour());
            nothing->setObjectName(QStringLiteral("nothingProtected"));
            column->addWidget(nothing);
        } else {
            column->addWidget(alreadyHeld(snapshots.back().sourcePaths));
        }
    } else {
        column->addWidget(foldersCard(model));
    }

    column->addWidget(new LeftOutSection(context));

    const auto& phones = model.phoneBackups();
    if (phones.kind() == PhoneBackups::State::Kind::found) {
        // Looks for the first source that `PhoneBackups::folder` accepts and stops there, stale or
        // not. `stale` judges the phone backups as a whole and not the single source, so a second
        // match could only repeat the same note.
        for (const auto& source : sources) {
            if (!PhoneBackups::folder(model.phoneBackupFolder(), source.path)) continue;
            if (const auto stale =
                    PhoneBackups::stale(phones.backups(), model.environment().clock.now()))
                column->addWidget(labelledSentence(qt(*stale), "iphone", FontRole::caption,
                                                   secondaryColour(), "stalePhoneNote"));
            break;
        }
    }
    if (model.protectsPhotoLibrary())
        column->addWidget(labelledSentence(qt(PhotoLibraryAdvice::whileOpen()),
                                           "photo.on.rectangle", FontRole::caption,
                                           secondaryColour(), "photosNote"));
    // A refusal and a note are independent and may both be shown; the colour tells them apart,
    // attention for what was turned down and secondary for plain information.
    if (const auto& refusal = model.sourceRefusal())
        column->addWidget(labelledSentence(qt(*refusal), "info.circle", FontRole::callout,
                                           attentionColour(), "sourceRefusal"));
    if (const auto& note = model.sourceNote())
        column->addWidget(labelledSentence(qt(*note), "info.circle", FontRole::callout,
                                           secondaryColour(), "sourceNote"));
}

}  // namespace

// The drawing function holds a copy of the context, as the parameter may be gone by the next
// redraw. The copy still means the same model, because the context refers to it rather than
// holding it, so the model has to outlive this widget's drawings.
BackupControls::BackupControls(const PaneContext& context, QWidget* parent)
    : RedrawnColumn(
          8, [context](QVBoxLayout* column) { drawControls(context, column); }, parent) {
    setObjectName(QStringLiteral("backupControls"));
    using M = model::ProtectionModel;
    // What `drawControls` and `wholeComputerRow` read changes under these signals. A new fact
    // shown in either needs its signal added here, or it stays out of date until something else
    // causes a redraw.
    for (auto signal :
         {&M::protectsWholeComputerChanged, &M::sourcesChanged, &M::summaryChanged,
          &M::firstBackupEstimateChanged, &M::phoneBackupsChanged, &M::phoneBackupFolderChanged,
          &M::sourceRefusalChanged, &M::sourceNoteChanged, &M::snapshotHelperStandingChanged,
          &M::snapshotNoteChanged, &M::wholeComputerAccessChanged})
        connect(&context.model, signal, this, &BackupControls::redraw);
    drawNow();
}

}  // namespace tandrel::views
