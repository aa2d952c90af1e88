/*
 * Finds computers on the local network, takes the code one of them shows and pairs with it.
 * Discovery reports arrive on another thread; Relay posts them to the sheet's thread, where
 * takeFound stores them and drawList rebuilds the rows. Choosing a row or typing a code ends in
 * refresh, which decides what shows and whether the primary button can be pressed. pair then gives
 * copies of the choice and the code to a PairingRun owned by the model; it pairs on its own
 * thread, adds the computer back on the sheet's thread and reports to paired if the sheet still
 * exists. A null browser_ means that no search runs.
 */
#include "app/ui/sheets/AnotherComputerSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/RoundedPanel.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Style.hpp"
#include "app/ui/widgets/Text.hpp"
#include "core/wording/LocalizedText.hpp"
#include "transfer/PairedComputer.hpp"
#include "transfer/phone/Pairing.hpp"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <mutex>
#include <thread>

namespace tandrel::views {

// Carries the search's reports, made on the discovery's thread, to the sheet's thread;
// once the sheet has gone they go nowhere.
struct AnotherComputerSheet::Relay {
    // Guards `sheet`, which the discovery's thread reads in report and the sheet's destructor
    // clears through detach.
    std::mutex mutex;
    AnotherComputerSheet* sheet = nullptr;

    // The lock is held until the call is posted, so detach cannot finish between the null check
    // and the use of the pointer. A call already posted when the sheet is destroyed is dropped by
    // Qt along with its receiver.
    void report(std::vector<FoundComputer> found) {
        std::scoped_lock lock(mutex);
        if (sheet == nullptr) return;
        QMetaObject::invokeMethod(
            sheet,
            [to = sheet, found = std::move(found)]() mutable { to->takeFound(std::move(found)); },
            Qt::QueuedConnection);
    }
    // Once this returns, no report can reach the sheet: one that was running has finished posting,
    // and a later one sees null.
    void detach() {
        std::scoped_lock lock(mutex);
        sheet = nullptr;
    }
};

namespace {

// One pairing, on a thread of its own, and the adding of the computer that follows it.
// It belongs to the model, not to the sheet it was started from, so that a pairing that
// succeeds after the sheet has closed still adds the computer.
class PairingRun final : public QObject {
public:
    using Report = std::function<void(std::optional<QString> refusal)>;

    // The model as parent sets the run's lifetime: it ends in end(), or with the model if that
    // goes first.
    explicit PairingRun(model::ProtectionModel& model) : QObject(&model), model_(model) {}
    // A std::thread destroyed while joinable ends the program, so the thread is joined first. If
    // the model goes while a pairing runs, this waits for the pairing to return; the object is
    // still whole then, so the thread may still post to it.
    ~PairingRun() override {
        if (thread_.joinable()) thread_.join();
    }

    // Everything the thread needs is taken by value and moved into it, so it reads nothing of the
    // sheet, which may be gone before the pairing answers. Call it once for each run.
    void start(std::shared_ptr<TransferClient> client, TransferClient::FoundComputer mac,
               std::string code, std::string deviceName, Report report) {
        // Stored before the thread starts, and used later only in end(), on the run's own thread.
        report_ = std::move(report);
        thread_ = std::thread([this, client = std::move(client), mac = std::move(mac),
                               code = std::move(code), deviceName = std::move(deviceName)] {
            // An exception that left the thread's function would end the program, so failures
            // derived from std::exception are turned into a refusal here.
            try {
                auto paired = client->pair(mac, code, deviceName, PairingDesk::Device::Kind::mac);
                // Nothing is sent over this link; the copies connect again later.
                paired.link->close();
                // Shared so that the queued call can hold the secret without copying its bytes.
                auto secret = std::make_shared<SecureBytes>(std::move(paired.secret));
                // The model is reached only from the run's own thread, so the adding is queued
                // there rather than done here.
                QMetaObject::invokeMethod(
                    this, [this, name = mac.name, secret] { add(name, *secret); },
                    Qt::QueuedConnection);
            } catch (const TransferClient::Error& error) {
                fail(QString::fromStdString(error.description()));
            } catch (const std::exception& error) {
                // The name and the reason fill the two places in order: for a computer named
                // Studio and the reason "timed out" it reads "Pairing with Studio did not work:
                // timed out".
                fail(qt(localized("Pairing with %@ did not work: %@", {mac.name, error.what()})));
            }
        });
    }

private:
    // Called on the pairing's thread. end() calls into the sheet and deletes the run, so it is
    // queued to the run's own thread.
    void fail(QString refusal) {
        QMetaObject::invokeMethod(
            this, [this, refusal = std::move(refusal)] { end(refusal); }, Qt::QueuedConnection);
    }
    // Runs on the run's own thread after a pairing that worked. The span borrows bytes that the
    // queued call owns, certain to live only until addComputer returns. The run itself must stay
    // until the answer comes, so nothing but end() lets it go.
    void add(const std::string& name, const SecureBytes& secret) {
        model_.addComputer(PairedComputer{name},
                           std::span<const std::uint8_t>(secret.data(), secret.size()), [this] {
                               const auto& locations = model_.locations();
                               std::optional<QString> refusal;
                               // A failure without a message still gives a refusal, an empty one.
                               // The optional then has a value, and paired keeps the sheet open
                               // instead of taking it for success.
                               if (locations.lastFailed())
                                   refusal = qt(locations.lastMessage().value_or(std::string()));
                               end(refusal);
                           });
    }
    // The last step of success and failure alike. Deletion is deferred because this may run inside
    // a call queued to this very object; by then the thread has posted its last call, so the join
    // in the destructor has little to wait for.
    void end(std::optional<QString> refusal) {
        if (report_) report_(std::move(refusal));
        deleteLater();
    }

    model::ProtectionModel& model_;
    Report report_;
    std::thread thread_;
};

// One found computer: its symbol, its name as plain text, and a checkmark when chosen.
QPushButton* macRow(const QString& name, bool chosen) {
    auto* row = new QPushButton;
    row->setObjectName(QStringLiteral("foundComputerRow"));
    row->setFlat(true);
    // An auto-default button in a dialog can be pressed by Return; a row must not take that key
    // from the form's primary button.
    row->setAutoDefault(false);
    row->setCheckable(true);
    row->setChecked(chosen);
    // The button has no text of its own, the name being a label inside it, so assistive tools are
    // given the name here.
    row->setAccessibleName(name);
    row->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 7, 0, 7);
    line->setSpacing(8);
    auto* symbol = symbolLabel("desktopcomputer", 16, secondaryColour());
    symbol->setFixedWidth(18);
    line->addWidget(symbol);
    auto* label = new ElidedLine;
    label->setObjectName(QStringLiteral("foundComputerName"));
    label->setFullText(name);
    // A click on the name passes through the label to the button beneath it.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->addWidget(label, 1);
    if (chosen) {
        auto* mark = symbolLabel("checkmark", 14, ui::Style::accent());
        mark->setObjectName(QStringLiteral("chosenMark"));
        line->addWidget(mark);
    }
    // A button asks nothing of the layout inside it: the row is as tall as its content.
    row->setMinimumHeight(line->sizeHint().height());
    return row;
}

}  // namespace

// Builds all the parts at once, shown or not; drawList and refresh then decide which are visible.
// rows_ is laid out on list_, so list_ has to stay declared before it in the class. Nothing is
// searched for until the sheet is shown.
AnotherComputerSheet::AnotherComputerSheet(
    model::ProtectionModel& model, std::function<void()> dismiss,
    std::shared_ptr<TransferClient> client,
    std::optional<std::vector<FoundComputer>> foundForScreenshot,
    std::optional<FoundComputer> chosen, QWidget* parent)
    : AddLocationSheet(std::move(dismiss), "anotherComputerForm", width, parent),
      model_(model),
      client_(std::move(client)),
      foundForScreenshot_(std::move(foundForScreenshot)),
      chosen_(std::move(chosen)),
      relay_(std::make_shared<Relay>()),
      looking_(new QWidget),
      cannotLook_(new Sentence({}, FontRole::callout, attentionColour())),
      list_(new RoundedPanel(controlBackground(), QColor(), 8)),
      rows_(new QVBoxLayout(list_)),
      codeRow_(new QWidget),
      code_(new QLineEdit),
      refusalText_(new Sentence({}, FontRole::callout, attentionColour())) {
    // Needs no lock: the relay is not shared with another thread until start() passes it to the
    // search.
    relay_->sheet = this;
    QVBoxLayout* column = formColumn(22);
    column->addWidget(sheetTitle(fixedText("Add another computer"), "anotherComputerHeading"));
    column->addWidget(new Sentence(fixedText("A copy kept on another computer you own. Open "
                                             "Tandrel over there, turn on receiving, and it will "
                                             "show a code."),
                                   FontRole::callout, secondaryColour()));

    looking_->setObjectName(QStringLiteral("lookingForComputers"));
    auto* lookingRow = new QHBoxLayout(looking_);
    lookingRow->setContentsMargins(0, 6, 0, 6);
    lookingRow->setSpacing(6);
    // The symbol beside the first line of the sentence, however tall the row is made.
    lookingRow->addWidget(symbolLabel("antenna.radiowaves.left.and.right", 14, secondaryColour()),
                          0, Qt::AlignTop);
    lookingRow->addWidget(new Sentence(fixedText("Looking for computers on this network"),
                                       FontRole::callout, secondaryColour()),
                          1, Qt::AlignTop);
    column->addWidget(looking_);
    cannotLook_->setObjectName(QStringLiteral("cannotLookForComputers"));
    column->addWidget(cannotLook_);
    list_->setObjectName(QStringLiteral("foundComputers"));
    rows_->setContentsMargins(12, 0, 12, 0);
    rows_->setSpacing(0);
    column->addWidget(list_);

    codeRow_->setObjectName(QStringLiteral("pairingCodeRow"));
    auto* codeLine = new QHBoxLayout(codeRow_);
    codeLine->setContentsMargins(0, 0, 0, 0);
    codeLine->setSpacing(8);
    auto* codeLabel = new QLabel(fixedText("Code"));
    codeLabel->setTextFormat(Qt::PlainText);
    codeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    codeLabel->setFixedWidth(60);
    codeLine->addWidget(codeLabel);
    code_->setObjectName(QStringLiteral("pairingCodeField"));
    code_->setAccessibleName(fixedText("Code"));
    code_->setPlaceholderText(QStringLiteral("ABC123"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(roleFont(FontRole::body).pointSizeF());
    code_->setFont(mono);
    code_->setFixedWidth(140);
    codeLine->addWidget(code_);
    codeLine->addStretch(1);
    column->addWidget(codeRow_);

    column->addWidget(new Sentence(fixedText("The pairing is kept in this computer's keyring. The "
                                             "other computer stores what it is sent and never "
                                             "gets the key to read it."),
                                   FontRole::caption, secondaryColour()));
    refusalText_->setObjectName(QStringLiteral("anotherComputerRefusal"));
    column->addWidget(refusalText_);
    // Room the sheet does not need collects above the buttons, not between its parts.
    column->addStretch(1);

    addButtons(column, "anotherComputerCancel", "anotherComputerPair");

    // The field holds the normalised code whatever is typed or pasted. Setting it signals again,
    // which ends because a normal code normalises to itself. setText also moves the cursor to the
    // end, so it is called only when the text really differs.
    connect(code_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        const QString normal = QString::fromStdString(Pairing::normalise(typed.toStdString()));
        if (normal != typed) code_->setText(normal);  // comes back here, already normal
        refresh();
    });
    connect(primary(), &QPushButton::clicked, this, &AnotherComputerSheet::pair);
    // The first drawing: with nothing found and no reason set, the looking row shows, and the code
    // row stays hidden unless a choice was passed in.
    drawList();
    refresh();
}

// Detaching comes first and lets go of the lock before the search is stopped, so a report under
// way can finish, and one made during the stop finds no sheet.
AnotherComputerSheet::~AnotherComputerSheet() {
    relay_->detach();
    stopSearching();
}

bool AnotherComputerSheet::isComplete() const {
    return chosen_.has_value() && Pairing::isWellFormed(code_->text().toStdString());
}

// The search starts with the first showing the program asks for. Spontaneous events come from the
// window system, such as a restored window, and started_ keeps a second showing from starting
// another search.
void AnotherComputerSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_ && !event->spontaneous()) {
        started_ = true;
        start();
    }
}

// The model is given the refusal by its text, the form in which add() read it from the locations'
// last message.
void AnotherComputerSheet::leaving() {
    if (refusal_) model_.locations().dismissFailure(refusal_->toStdString());
}

void AnotherComputerSheet::stopShowing() {
    stopSearching();
}

// The callback holds the relay by shared pointer and not the sheet, so a report may arrive after
// the sheet has gone.
void AnotherComputerSheet::start() {
    if (foundForScreenshot_ || closed() || !client_) return;
    try {
        browser_ = client_->browse([relay = relay_](std::vector<FoundComputer> found) {
            relay->report(std::move(found));
        });
    } catch (const std::exception& error) {
        // Without a discovery service nothing will ever be found: the sheet says why,
        // rather than looking forever.
        browser_.reset();
        // A DiscoveryError's own text is followed by what to do next; another exception's text is
        // put after a general sentence. Either way the text is not empty, which is how drawList
        // knows to show it in place of the looking row.
        const bool known = dynamic_cast<const DiscoveryError*>(&error) != nullptr;
        cannotLook_->setText(qt(
            known ? localized(
                        "%@ When that is put right, cancel and choose Another Computer... again.",
                        {std::string(error.what())})
                  : localized("Computers on this network cannot be looked for: %@",
                              {std::string(error.what())})));
        drawList();
    }
}

// Letting go of the handle ends the search. Repeating it does no harm, which matters as closing, a
// finished pairing and the destructor each come here.
void AnotherComputerSheet::stopSearching() {
    browser_.reset();
}

// Each report replaces the whole list. The choice is kept even if the chosen computer is not in
// the new report; no row has the checkmark then, but the code row stays.
void AnotherComputerSheet::takeFound(std::vector<FoundComputer> found) {
    if (!browser_) return;  // a report from before the search stopped
    found_ = std::move(found);
    drawList();
    refresh();
}

void AnotherComputerSheet::choose(const FoundComputer& mac) {
    // The code and any refusal stay.
    chosen_ = mac;
    drawList();
    refresh();
}

// Rebuilds the rows from nothing, so the checkmark follows chosen_. Each row's action keeps its
// own copy of the computer, as the next report replaces the list it came from. With rows named A,
// B and B, only A has a divider under it.
void AnotherComputerSheet::drawList() {
    clearLayout(rows_);
    const auto& shown = foundForScreenshot_ ? *foundForScreenshot_ : found_;
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const FoundComputer& mac = shown[index];
        auto* row = macRow(QString::fromStdString(mac.name), chosen_ && *chosen_ == mac);
        connect(row, &QPushButton::clicked, this, [this, mac] { choose(mac); });
        rows_->addWidget(row);
        // No divider under a row named as the last one: rows of one name are one computer.
        if (mac.name != shown.back().name) rows_->addWidget(rowDivider("foundComputerDivider"));
    }
    const bool cannotLook = !cannotLook_->text().isEmpty();
    looking_->setVisible(shown.empty() && !cannotLook);
    cannotLook_->setVisible(shown.empty() && cannotLook);
    list_->setVisible(!shown.empty());
    fitWindowLater(this);
}

// To be called after a change to the choice, the code, the refusal or busy_. Typing leaves the
// shape as it was; a new try after a refusal turns it from {true, true} to {true, false}, and the
// window is fitted again.
void AnotherComputerSheet::refresh() {
    codeRow_->setVisible(chosen_.has_value());
    refusalText_->setVisible(refusal_.has_value());
    refusalText_->setText(refusal_.value_or(QString()));
    showPrimary(fixedText("Add"), fixedText("Pairing..."), isComplete());
    // Whether the code row and the refusal show.
    fitWhenShapeChanges({chosen_.has_value(), refusal_.has_value()});
}

// Does nothing while a pairing runs, so one presentation has one run at a time. busy_ is set and
// the old refusal cleared before refresh, so that the button and the rows show the new state at
// once.
void AnotherComputerSheet::pair() {
    if (!chosen_ || !isComplete() || busy_ || !client_) return;
    busy_ = true;
    refusal_.reset();
    refresh();
    auto* run = new PairingRun(model_);
    // The report comes on this same thread, so the sheet cannot vanish between the check of the
    // pointer and the call.
    run->start(client_, *chosen_, code_->text().toStdString(), model::Locations::thisComputerName(),
               [sheet = QPointer<AnotherComputerSheet>(this)](std::optional<QString> refusal) {
                   if (sheet) sheet->paired(std::move(refusal));
               });
}

// A refusal leaves the sheet open with the choice and the code in place for another try. close
// comes last, as dismissing may lead to the end of the sheet.
void AnotherComputerSheet::paired(std::optional<QString> refusal) {
    busy_ = false;
    refusal_ = std::move(refusal);
    refresh();
    if (refusal_) return;
    stopSearching();
    // Closes only this presentation: once closed, a sheet opened since is another.
    close();
}

}  // namespace tandrel::views
