#include "app/ui/window/OpenBackupView.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/PaneFrame.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"

#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPalette>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace tandrel::views {
namespace {

using Model = model::ProtectionModel;

constexpr int kindRole = Qt::UserRole;
constexpr int idRole = Qt::UserRole + 1;

QTreeWidgetItem* section(QTreeWidget* list, const QString& title) {
    const bool first = list->topLevelItemCount() == 0;
    auto* item = new QTreeWidgetItem(list, {title});
    item->setFlags(Qt::ItemIsEnabled);
    QFont font = roleFont(FontRole::caption);
    font.setBold(true);
    item->setFont(0, font);
    // A heading stands apart from the rows of the section above it, its title at the
    // foot of a taller row.
    const int height = QFontMetrics(font).height();
    item->setSizeHint(0, QSize(0, first ? height + 6 : height + 14));
    item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignBottom);
    item->setForeground(0, secondaryColour());
    item->setExpanded(true);
    return item;
}

QTreeWidgetItem* row(QTreeWidgetItem* parent, const QString& title, std::string_view symbol,
                     const Pane& pane) {
    auto* item = new QTreeWidgetItem(parent, {title});
    item->setIcon(0, Symbols::icon(symbol, ui::Style::accent(),
                                   QGuiApplication::palette().color(QPalette::HighlightedText)));
    item->setData(0, kindRole, static_cast<int>(pane.kind()));
    item->setData(0, idRole, QString::fromStdString(pane.locationID().uuidString()));
    return item;
}

Pane paneOf(const QTreeWidgetItem* item) {
    const auto kind = static_cast<Pane::Kind>(item->data(0, kindRole).toInt());
    switch (kind) {
        case Pane::Kind::location:
            return Pane::location(UUID::fromString(item->data(0, idRole).toString().toStdString())
                                      .value_or(UUID(UUID::Bytes{})));
        case Pane::Kind::restore:
            return Pane::restore();
        case Pane::Kind::history:
            return Pane::history();
        case Pane::Kind::overview:
            break;
    }
    return Pane::overview();
}

// The sidebar row of one location: its drive symbol, its folder's name over its
// sentence, quiet when settled and orange when it asks for attention.
QWidget* locationRow(const SidebarLocation& location) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("locationRow"));
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(2, 3, 4, 3);
    line->setSpacing(6);
    const QColor colour = location.settled ? secondaryColour() : attentionColour();
    line->addWidget(symbolLabel("externaldrive", 16, colour), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    // A long folder name is cut in the middle rather than run past the sidebar's edge.
    QString title = qt(std::filesystem::path(location.path).filename().string());
    if (title.isEmpty()) title = qt(location.path);
    auto* name = new ElidedLine;
    name->setObjectName(QStringLiteral("locationName"));
    name->setFullText(title);
    texts->addWidget(name);
    auto* sentence = new Sentence(qt(location.sentence), FontRole::caption, colour);
    sentence->setObjectName(QStringLiteral("locationSentence"));
    texts->addWidget(sentence);
    line->addLayout(texts, 1);
    widget->setAttribute(Qt::WA_TransparentForMouseEvents);
    return widget;
}

QToolButton* footerButton(std::string_view symbol, const char* name, const QString& help) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, secondaryColour()));
    button->setFixedSize(24, 20);
    button->setToolTip(plainToolTip(help));
    button->setAccessibleName(help);
    return button;
}

}  // namespace

std::vector<SidebarLocation> sidebarLocations(model::ProtectionModel& model) {
    using Kind = model::Locations::Location::State::Kind;
    std::vector<SidebarLocation> shown;
    for (const auto& location : model.locations().locations()) {
        const Kind kind = location.state.kind();
        // The backup's own location that does not answer says so, not where it writes.
        if (kind == Kind::primary && model.unreachableWarning()) {
            shown.push_back({location.id, location.path,
                             localized("This backup cannot be reached right now"), false});
            continue;
        }
        shown.push_back(
            {location.id, location.path, location.state.sentence(), location.state.isSettled()});
    }
    return shown;
}

OpenBackupView::OpenBackupView(model::ProtectionModel& model, WindowState& state,
                               const qtplatform::FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      dialogs_(dialogs),
      context_{model, state, dialogs, [this] { addLocation(); }, [this] { addSource(); }},
      list_(new QTreeWidget),
      detailColumn_(new QVBoxLayout) {
    setObjectName(QStringLiteral("openScreen"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("splitView"));
    split->setChildrenCollapsible(false);
    outer->addWidget(split);

    // The sidebar: the list, and under it the footer that is always in view.
    auto* sidebar = new QWidget;
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setMinimumWidth(240);
    sidebar->setMaximumWidth(320);
    auto* sideColumn = new QVBoxLayout(sidebar);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    list_->setObjectName(QStringLiteral("sidebarList"));
    list_->setHeaderHidden(true);
    list_->setRootIsDecorated(false);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setIndentation(8);
    list_->setMinimumWidth(240);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFocusPolicy(Qt::StrongFocus);
    // A location's sentence wraps, so its row's height follows the list's width.
    list_->viewport()->installEventFilter(this);
    sideColumn->addWidget(list_, 1);
    auto* footer = new BarSurface;
    footer->setObjectName(QStringLiteral("sidebarFooter"));
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 6, 8, 6);
    footerRow->setSpacing(0);
    auto* plus =
        footerButton("plus", "addLocationButton", fixedText("Add another place to keep a copy"));
    auto* protect =
        footerButton("folder.badge.plus", "addSourceButton", fixedText("Protect another folder"));
    connect(plus, &QToolButton::clicked, this, &OpenBackupView::addLocation);
    connect(protect, &QToolButton::clicked, this, &OpenBackupView::addSource);
    footerRow->addWidget(plus);
    footerRow->addWidget(protect);
    footerRow->addStretch(1);
    sideColumn->addWidget(footer);
    split->addWidget(sidebar);

    // The detail column, under its bar with the one toolbar button.
    auto* detail = new QWidget;
    detail->setObjectName(QStringLiteral("detailColumn"));
    detail->setLayout(detailColumn_);
    detailColumn_->setContentsMargins(0, 0, 0, 0);
    detailColumn_->setSpacing(0);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    bar->addStretch(1);
    auto* find = new QToolButton;
    find->setObjectName(QStringLiteral("findFileButton"));
    find->setText(fixedText("Find a File"));
    find->setIcon(Symbols::icon("magnifyingglass", secondaryColour()));
    find->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    find->setAutoRaise(true);
    find->setToolTip(plainToolTip(fixedText("Find a file in this backup")));
    // Ctrl+F, as everywhere on the desktop; the button stands on every pane.
    find->setShortcut(QKeySequence::Find);
    connect(find, &QToolButton::clicked, this,
            [this] { state_.set(&WindowState::showingSearch, true); });
    bar->addWidget(find);
    findButton_ = find;
    detailColumn_->addLayout(bar);
    split->addWidget(detail);
    split->setStretchFactor(1, 1);
    split->setSizes({260, 720});

    connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (selecting_) return;
        QTreeWidgetItem* chosen = list_->currentItem();
        if (!chosen || !chosen->isSelected()) {
            const auto selected = list_->selectedItems();
            if (selected.isEmpty()) return;
            chosen = selected.back();
        }
        state_.set(&WindowState::pane, std::optional<Pane>(paneOf(chosen)));
    });
    connect(&state_, &WindowState::changed, this, [this] {
        selectInSidebar();
        showSelection();
        // The restore pane has its own "Find a File...": one is enough.
        findButton_->setVisible(!state_.pane || state_.pane->kind() != Pane::Kind::restore);
    });
    // A restore may start from any pane (Find a File is on all of them); its account,
    // with where the files went, is on the restore pane, which comes forward.
    connect(&model_.restoring(), &model::Restoring::restoreOutcomeChanged, this, [this] {
        if (model_.restoring().restoreOutcome())
            state_.set(&WindowState::pane, std::optional<Pane>(Pane::restore()));
    });
    for (auto signal :
         {&Model::phaseChanged, &Model::summaryChanged, &Model::unreachableWarningChanged})
        connect(&model_, signal, this, &OpenBackupView::fillSidebar);
    connect(&model_.locations(), &model::Locations::locationsChanged, this,
            &OpenBackupView::fillSidebar);
    fillSidebar();
    showSelection();
}

void OpenBackupView::fillSidebar() {
    const auto locations = sidebarLocations(model_);
    selecting_ = true;
    list_->clear();
    QTreeWidgetItem* backup = section(list_, fixedText("Backup"));
    row(backup, fixedText("Overview"), "shield.lefthalf.filled", Pane::overview());
    row(backup, fixedText("History"), "clock.arrow.circlepath", Pane::history());
    QTreeWidgetItem* places = section(list_, fixedText("Locations"));
    for (const SidebarLocation& location : locations) {
        QTreeWidgetItem* item = row(places, {}, "externaldrive", Pane::location(location.id));
        item->setIcon(0, {});
        // The row lets the mouse through to the list, so the whole path is the item's tip.
        item->setToolTip(0, plainToolTip(qt(location.path)));
        list_->setItemWidget(item, 0, locationRow(location));
    }
    QTreeWidgetItem* restore = section(list_, fixedText("Restore"));
    row(restore, fixedText("Get Files Back"), "arrow.uturn.backward", Pane::restore());
    list_->expandAll();
    fitLocationRows();
    selecting_ = false;
    selectInSidebar();
}

void OpenBackupView::fitLocationRows() {
    for (QTreeWidgetItemIterator it(list_); *it; ++it) {
        QWidget* shown = list_->itemWidget(*it, 0);
        if (!shown) continue;
        // The row's width is the list's less the indent of a row inside a section.
        const int width = list_->viewport()->width() - list_->indentation();
        const QSize wanted(0, shown->heightForWidth(std::max(width, 1)));
        // Set only when it changes: a new height lays the list out again.
        if ((*it)->sizeHint(0) != wanted) (*it)->setSizeHint(0, wanted);
    }
}

bool OpenBackupView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport() && event->type() == QEvent::Resize) fitLocationRows();
    return QWidget::eventFilter(watched, event);
}

void OpenBackupView::selectInSidebar() {
    const Pane wanted = shownPane(state_.pane);
    selecting_ = true;
    for (QTreeWidgetItemIterator it(list_); *it; ++it) {
        if (!((*it)->flags() & Qt::ItemIsSelectable) || paneOf(*it) != wanted) continue;
        if (list_->currentItem() != *it || !(*it)->isSelected()) list_->setCurrentItem(*it);
        break;
    }
    selecting_ = false;
}

void OpenBackupView::showSelection() {
    const Pane pane = shownPane(state_.pane);
    // Every location shows the same pane: changing between them keeps it.
    if (shownKind_ == pane.kind()) return;
    shownKind_ = pane.kind();
    if (detail_) {
        detailColumn_->removeWidget(detail_);
        detail_->deleteLater();
    }
    detail_ = paneBuilder(pane.kind())(context_, pane);
    detailColumn_->addWidget(detail_, 1);
}

BackUpBar* OpenBackupView::backUpBar() const {
    return detail_ ? qobject_cast<BackUpBar*>(detail_->primary()) : nullptr;
}

void OpenBackupView::addLocation() {
    const auto chosen = dialogs_.pickFolders
                            ? dialogs_.pickFolders(this, fixedText("Add Location"), false)
                            : std::vector<QString>{};
    if (chosen.empty()) return;
    // A server's address typed where a folder is asked for: that server's sheet, with
    // the address in it.
    if (qtplatform::FileDialogs::isWebAddress(chosen.front())) {
        state_.serverAddress = chosen.front().trimmed().toStdString();
        state_.set(&WindowState::showingServer, true);
        return;
    }
    const QString folder = QDir::cleanPath(chosen.front());
    model_.addLocation(folder.toStdString());
    Q_EMIT locationChosen(folder);
}

void OpenBackupView::addSource() {
    const auto chosen = dialogs_.pickFolders
                            ? dialogs_.pickFolders(this, fixedText("Protect"), true)
                            : std::vector<QString>{};
    // Each folder on its own: a refused one leaves the others in, and the refusal
    // shown afterwards is the last folder's.
    for (const QString& folder : chosen)
        model_.addSource(QDir::cleanPath(folder).toStdString());
}

}  // namespace tandrel::views
