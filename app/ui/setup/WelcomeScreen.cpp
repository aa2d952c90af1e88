/*
 * Builds a header and three panels once, then shows one of the panels at a time: the list, the
 * create form or the open form. Signals from the window state and the model lead to refresh, which
 * picks the panel and, when it is the list, queues one rebuild of the rows for the next turn of
 * the event loop. The rows' buttons do little themselves: they write to the window state or call
 * the model, and the screen follows through the same signals. The rows of one build share a single
 * copy of the remembered list.
 */
#include "app/ui/setup/WelcomeScreen.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/opening/BackupFolders.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "app/ui/setup/CreateForm.hpp"
#include "app/ui/setup/OpenForm.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "app/ui/widgets/Text.hpp"
#include "app/ui/window/WindowState.hpp"
#include "core/wording/LocalizedText.hpp"
#include "core/wording/Phrasing.hpp"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <filesystem>

namespace tandrel::views {
namespace {
// A path ending in a slash has an empty filename, so "/media/disk/Backups/" is first cut to
// "/media/disk/Backups" and gives "Backups".
QString lastComponent(const std::string& path) {
    std::filesystem::path folder(path);
    if (!folder.has_filename()) folder = folder.parent_path();
    return bounded(folder.filename().string());
}
}  // namespace

// The three panels are created here and live as long as the screen; refresh only shows or hides
// them. rows_ stays null until the list's box exists, and refresh reads forgottenKeys_, so the
// first refresh has to wait for the end of the constructor.
WelcomeScreen::WelcomeScreen(model::ProtectionModel& model, WindowState& state,
                             qtplatform::FileDialogs dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      dialogs_(dialogs),
      list_(new QWidget(this)),
      rows_(nullptr),
      create_(new CreateForm(model, state, dialogs, this)),
      open_(new OpenForm(model, state, dialogs, this)) {
    setObjectName(QStringLiteral("welcome"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("applicationIcon"));
    // The application's own icon; the shield symbol where the system cannot draw it.
    const QIcon own = QApplication::windowIcon();
    // The pixmap is asked for at the screen's pixel ratio, so that 72 points stay sharp on a dense
    // display.
    icon->setPixmap(own.isNull()
                        ? Symbols::pixmap("checkmark.shield.fill", 72, QColor(0x12, 0x67, 0xD9))
                        : own.pixmap(QSize(72, 72), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    header->addWidget(icon);
    auto* name = new QLabel(QStringLiteral("Tandrel"), this);
    QFont big = roleFont(FontRole::body);
    big.setPointSizeF(points(30));
    big.setWeight(QFont::DemiBold);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    header->addWidget(name);
    auto* tagline = new Sentence(fixedText("Keep your files somewhere they survive this computer."),
                                 FontRole::title3, secondaryColour(), this);
    tagline->setAlignment(Qt::AlignCenter);
    header->addWidget(tagline);
    column->addLayout(header);
    // Beside the list and the first-run form alike: forgetting the last backup leaves the
    // form showing.
    forgottenKeys_ = new Sentence(QString(), FontRole::callout, attentionColour(), this);
    forgottenKeys_->setObjectName(QStringLiteral("forgottenKeysSentence"));
    column->addWidget(forgottenKeys_);

    list_->setObjectName(QStringLiteral("previouslyOpened"));
    auto* listColumn = new QVBoxLayout(list_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(14);
    listColumn->addWidget(new Sentence(fixedText("Your backups"), FontRole::headline));
    auto* box = new RoundedPanel(controlBackground(), separatorColour(), 10, list_);
    rows_ = new QVBoxLayout(box);
    // No vertical margin or spacing here: each row brings 9 above and below itself, which lets the
    // dividers sit directly between rows.
    rows_->setContentsMargins(14, 0, 14, 0);
    rows_->setSpacing(0);
    listColumn->addWidget(box);
    unreadable_ = new Sentence(QString(), FontRole::callout, attentionColour(), list_);
    unreadable_->setObjectName(QStringLiteral("rememberedUnreadable"));
    listColumn->addWidget(unreadable_);
    auto* buttons = new QHBoxLayout;
    auto* another = new QPushButton(fixedText("Make Another Backup..."), list_);
    another->setObjectName(QStringLiteral("protectAnotherButton"));
    another->setAutoDefault(false);
    prominent(another);
    // Only the state is written; the form appears when refresh, connected to the state's changed
    // signal, runs.
    connect(another, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::addingNew, true); });
    buttons->addWidget(another);
    auto* choose = new QPushButton(fixedText("Choose a Backup Folder..."), list_);
    choose->setObjectName(QStringLiteral("chooseBackupFolderButton"));
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this,
            [this] { state_.set(&WindowState::showingOpen, true); });
    buttons->addWidget(choose);
    buttons->addStretch(1);
    listColumn->addLayout(buttons);

    column->addWidget(list_);
    column->addWidget(create_);
    column->addWidget(open_);
    // Takes up the spare height, so that a short panel stays at the top under the header.
    column->addStretch(1);

    // Several of these can fire in one turn. Repeating refresh costs little, since it sets texts
    // and visibility at once and leaves the rows to a single queued build.
    connect(&state_, &WindowState::changed, this, &WelcomeScreen::refresh);
    connect(&model_, &model::ProtectionModel::keyWantedForChanged, this, &WelcomeScreen::refresh);
    connect(&model_, &model::ProtectionModel::phaseChanged, this, &WelcomeScreen::refresh);
    connect(&model_, &model::ProtectionModel::reopenProblemChanged, this, &WelcomeScreen::refresh);
    connect(&model_, &model::ProtectionModel::forgottenKeysWaitingChanged, this,
            &WelcomeScreen::refresh);
    // No signal has fired yet, so the first panel is chosen by hand.
    refresh();
}

// Chooses the panel in order of urgency. A wanted key brings up the open form whatever else is
// set; next, showingOpen wins over addingNew; the list is what remains. With three remembered
// backups and neither flag set the list shows; with none remembered and no problem, the create
// form does.
void WelcomeScreen::refresh() {
    // A list whose entries cannot be read is still a list: it is named there, never
    // taken for a first start.
    const auto problem = model_.remembered.problem();
    const bool nothingRemembered = model_.remembered.count() == 0 && !problem;
    bool showOpen = false;
    bool showCreate = false;
    if (model_.keyWantedFor()) {
        showOpen = true;
    } else if (nothingRemembered || state_.showingOpen || state_.addingNew) {
        showOpen = state_.showingOpen;
        showCreate = !state_.showingOpen;
    }
    const auto& waiting = model_.forgottenKeysWaiting();
    forgottenKeys_->setText(waiting ? qt(*waiting) : QString());
    forgottenKeys_->setVisible(waiting.has_value());
    open_->setVisible(showOpen);
    create_->setVisible(showCreate);
    list_->setVisible(!showOpen && !showCreate);
    // isVisibleTo asks whether the list would show once this screen does. isVisible would be false
    // in the constructor, before the window is up, and the first list would not be built.
    if (list_->isVisibleTo(this)) buildListSoon();
}

// Merges the requests of one turn: the first sets listPending_ and starts the timer, and later
// ones return at once.
void WelcomeScreen::buildListSoon() {
    if (listPending_) return;
    listPending_ = true;
    // With this as the context object, the timer's call is dropped if the screen is destroyed
    // first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the build, so that a change arriving while the rows are being made can
        // queue another one.
        listPending_ = false;
        // A later change in the same turn may have switched to a form, in which case the rows are
        // not needed. Returning to the list goes through refresh, which asks again.
        if (!list_->isVisibleTo(this)) return;
        // The backups and the problem are read now rather than when the build was asked for, so
        // the rows show the state after the last change.
        buildList(std::make_shared<const std::vector<RememberedBackup>>(model_.remembered.all()),
                  model_.remembered.problem());
    });
}

// Replaces the rows completely instead of updating them. The old list stays alive until the last
// old button holding it is deleted, so a handler still running keeps a valid entry.
void WelcomeScreen::buildList(const Listed& backups, const std::optional<std::string>& problem) {
    // A row's own button may be what asked for this: rows go once it has returned.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once, because deleteLater leaves the old row in the box until the event
            // loop gets to it, beside the new ones.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item over to the caller; deleting it does not delete the widget
        // it held.
        delete item;
    }
    // One reading of the clock serves the whole list, so that the ages in different rows agree.
    const Date now = model_.environment().clock.now();
    unreadable_->setVisible(problem.has_value());
    unreadable_->setText(problem ? qt(*problem) : QString());
    for (std::size_t index = 0; index < backups->size(); ++index) {
        const RememberedBackup& backup = (*backups)[index];
        // What a row's button acts on: its entry of the shared list.
        const auto entry = [backups, index]() -> const RememberedBackup& {
            return (*backups)[index];
        };
        // Another account's backup is not this account's to write to: not one of its own.
        const bool onServer = backup.isOnServer();
        // The check on the file system is made only for a backup that is not on a server. A
        // skipped entry stays remembered; it just gets no row.
        if (!onServer && model::BackupFolders::unwritableOfAnotherAccount(backup.path)) continue;
        const auto absence = backup.absence();
        // Made without a parent: rows_ gives it to the box when it is added, and its labels and
        // buttons become its children through the layout, so deleting the row later takes them
        // along.
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("rememberedRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 9, 0, 9);
        line->setSpacing(12);
        // Whether a bucket or server answers is known only by asking it: its row says
        // where it is, and what the last try to open it met.
        auto* drive = onServer  ? symbolLabel("externaldrive.badge.icloud", 18, secondaryColour())
                      : absence ? symbolLabel("externaldrive", 18, secondaryColour())
                                : symbolLabel("externaldrive.fill", 18, goodColour());
        drive->setFixedWidth(20);
        drive->setObjectName(QStringLiteral("rememberedSymbol"));
        // The symbol tells its meaning by shape and colour alone; this says it in words for a
        // screen reader.
        drive->setAccessibleName(onServer  ? bounded(backup.path)
                                 : absence ? bounded(absence->sentence())
                                           : qt(VolumeIdentity::reachable()));
        line->addWidget(drive);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = new QLabel(lastComponent(backup.path));
        name->setObjectName(QStringLiteral("rememberedName"));
        // A folder name is shown as typed, never read as markup.
        name->setTextFormat(Qt::PlainText);
        name->setToolTip(plainToolTip(bounded(backup.path)));
        texts->addWidget(name);
        QString detail;
        bool attention = false;
        // The first known fact wins, the most pressing first: absence, the last failed reopening,
        // the standing, the time of the last backup, and the bare path. A reachable backup whose
        // reopening failed thus shows that problem and not "Last backup ...". Only the first three
        // can turn the line to the attention colour.
        if (absence) {
            detail = bounded(absence->sentence());
            attention = true;
        } else if (const auto problem = model_.reopenProblem(backup)) {
            // Tried again every minute: the row says what the last try met.
            detail = bounded(*problem);
            attention = true;
        } else if (const auto standing = model_.standing(backup, now)) {
            detail = qt(standing->detail(std::nullopt, now));
            attention = standing->needsAttention();
        } else if (backup.lastBackup) {
            // Another place of a backup opened elsewhere since: what is known of this one.
            detail = qt(localized("Last backup %@.", {Phrasing::ago(*backup.lastBackup, now)}));
        } else {
            detail = bounded(backup.path);
        }
        auto* detailLine = new Sentence(detail, FontRole::callout,
                                        attention ? attentionColour() : secondaryColour());
        detailLine->setObjectName(QStringLiteral("rememberedDetail"));
        texts->addWidget(detailLine);
        line->addLayout(texts, 1);
        // An absent backup offers Find in place of Open, as there is nothing at its path to open.
        // Forget is offered in both cases.
        if (absence) {
            auto* find = new QPushButton(fixedText("Find..."));
            find->setObjectName(QStringLiteral("findButton"));
            find->setAutoDefault(false);
            connect(find, &QPushButton::clicked, this, [this, entry] { this->find(entry()); });
            line->addWidget(find);
        } else {
            // A server that refused the kept login: the new one is typed from here.
            if (model_.loginRefused(backup)) {
                auto* login = new QPushButton(model::ServerBackups::onWebDAV(backup)
                                                  ? fixedText("New Login...")
                                                  : fixedText("New Keys..."));
                login->setObjectName(QStringLiteral("newLoginButton"));
                login->setAutoDefault(false);
                // Added beside Open, not in its place. The click records which backup the login is
                // for; nothing is sent from here.
                connect(login, &QPushButton::clicked, this,
                        [this, entry] { state_.set(&WindowState::givingLogin, entry()); });
                line->addWidget(login);
            }
            auto* open = new QPushButton(fixedText("Open"));
            open->setObjectName(QStringLiteral("openRememberedButton"));
            open->setAutoDefault(false);
            connect(open, &QPushButton::clicked, this,
                    [this, entry] { model_.openRemembered(entry()); });
            line->addWidget(open);
        }
        auto* forget = new QPushButton(fixedText("Forget"));
        forget->setObjectName(QStringLiteral("forgetButton"));
        forget->setAutoDefault(false);
        // Nothing is removed here: the click only names the entry in the window state.
        connect(forget, &QPushButton::clicked, this,
                [this, entry] { state_.set(&WindowState::forgetting, entry()); });
        line->addWidget(forget);
        rows_->addWidget(row);
        if (index + 1 < backups->size()) {
            QFrame* line = divider();
            line->setObjectName(QStringLiteral("rememberedDivider"));
            rows_->addWidget(line);
        }
    }
}

// Asks for the folder a moved backup is in now and lets the model judge it. Without a folder
// chooser, or when the panel is cancelled, the state is left untouched.
void WelcomeScreen::find(const RememberedBackup& backup) {
    if (!dialogs_.chooseFolder) return;
    const auto chosen =
        dialogs_.chooseFolder(this, qt(localized("Choose the folder that holds %@.",
                                                 {lastComponent(backup.path).toStdString()})));
    if (!chosen) return;
    // Whatever relocate answers is stored, so the window state carries the outcome and this screen
    // shows no message of its own.
    state_.set(&WindowState::findRefusal, model_.relocate(backup, chosen->toStdString()));
}

}  // namespace tandrel::views
