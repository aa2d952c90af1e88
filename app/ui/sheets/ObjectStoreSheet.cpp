/*
 * Runs one form for two purposes, adding a further copy of a backup or opening one already there,
 * over S3 storage or WebDAV. The static functions supply the wording and the address rules;
 * provider_, refusal_, busy_ and revealingSecret_ hold the state, and refresh() redraws the form
 * from them and the fields. addIt() checks the input, then either hands the model a target to open
 * and closes, or starts an add whose answer comes back through finishAdding().
 */
#include "app/ui/sheets/ObjectStoreSheet.hpp"

#include "app/model/central/ProtectionModel.hpp"
#include "app/model/copies/Locations.hpp"
#include "app/ui/widgets/Buttons.hpp"
#include "app/ui/widgets/Labels.hpp"
#include "app/ui/widgets/Layout.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Sentence.hpp"
#include "app/ui/widgets/Text.hpp"
#include "object-storage/transport/AddressRefusal.hpp"
#include "object-storage/transport/WebAddress.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tandrel::views {
namespace {

using Provider = ObjectStoreSheet::Provider;
using Purpose = ObjectStoreSheet::Purpose;

// Spaces and tabs only: a line break is kept, so that it is refused rather than hidden.
std::string trimmedOfBlanks(std::string_view text) {
    // first and last are positions, so the length needs + 1: for a tab, a space, "my-backups" and
    // a space they are 2 and 11, which gives the 10 characters of the name. Text of blanks alone
    // gives an empty string.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}

std::string typed(const QLineEdit* field) {
    return field->text().toStdString();
}

QLabel* rowLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QLineEdit* rowField(const char* name, const QString& placeholder = {}) {
    auto* edit = new QLineEdit;
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    return edit;
}

}  // namespace

// The order here is the picker's order, and the picker's handler turns an index back into a
// provider through this same list, so the two stay in step.
const std::vector<Provider>& ObjectStoreSheet::providers() {
    static const std::vector<Provider> all{Provider::backblaze, Provider::cloudflare,
                                           Provider::wasabi,    Provider::amazon,
                                           Provider::other,     Provider::webdav};
    return all;
}

// The provider's numeric value is the index, so each row has to stand where its enumerator stands,
// and a new provider needs its row at the same position. The table is static, which keeps the
// returned reference valid.
const ObjectStoreSheet::ProviderTexts& ObjectStoreSheet::texts(Provider provider) {
    static const ProviderTexts table[] = {
        {"backblaze", "Backblaze B2", "https://s3.us-west-004.backblazeb2.com", "us-west-004"},
        {"cloudflare", "Cloudflare R2", "https://<account>.r2.cloudflarestorage.com", "auto"},
        {"wasabi", "Wasabi", "https://s3.eu-central-1.wasabisys.com", "eu-central-1"},
        {"amazon", "Amazon S3", "https://s3.eu-west-2.amazonaws.com", "eu-west-2"},
        {"other", "Something else (S3)", "https://storage.example.com", "us-east-1"},
        {"webdav", "Nextcloud, ownCloud or WebDAV",
         "https://cloud.example.com/remote.php/dav/files/you/Backups", ""},
    };
    return table[static_cast<std::size_t>(provider)];
}

// The way back from a raw value to its provider; a text that matches no row gives nothing, and the
// caller decides what to fall back on.
std::optional<Provider> ObjectStoreSheet::provider(std::string_view rawValue) {
    for (Provider each : providers())
        if (texts(each).rawValue == rawValue) return each;
    return std::nullopt;
}

// Only addAnotherCopy is tested, here and in the other wordings, so a further purpose would read
// as opening a backup. addIt() tests openWhatIsThere instead and treats the rest as adding.
QString ObjectStoreSheet::heading(Purpose purpose, bool webdav) {
    if (purpose == Purpose::addAnotherCopy)
        return fixedText(webdav ? "Add a server" : "Add a bucket");
    return fixedText(webdav ? "Open a backup on a server" : "Open a backup in a bucket");
}

QString ObjectStoreSheet::explanation(Purpose purpose) {
    return purpose == Purpose::addAnotherCopy
               ? fixedText(
                     "A backup written straight to storage you rent, which Tandrel can read "
                     "back and check. A folder that another program syncs can only be "
                     "checked as far as this computer.")
               : fixedText(
                     "A backup already in storage you rent. Give the same details and keys, "
                     "and the passphrase or recovery key on the next screen opens it.");
}

QString ObjectStoreSheet::keyringNote(Purpose purpose, bool webdav) {
    if (purpose == Purpose::addAnotherCopy)
        return webdav ? fixedText(
                            "The login is kept in this computer's keyring. It is never "
                            "written into the backup, so a drive holding one copy never "
                            "carries the login to another.")
                      : fixedText(
                            "The keys are kept in this computer's keyring. They are never "
                            "written into the backup, so a drive holding one copy never "
                            "carries the keys to another.");
    // Once the backup opens it is remembered, and its login with it; it opens again at
    // every start only with its recovery key kept too, never a passphrase: the note says
    // so rather than promise that nothing is kept, or more than is.
    return webdav ? fixedText(
                        "Once the backup opens, the login is kept in this computer's keyring. "
                        "Opened with its recovery key, it opens again at every start; with its "
                        "passphrase, each start asks for it. Opening it writes nothing to the "
                        "server.")
                  : fixedText(
                        "Once the backup opens, the keys are kept in this computer's keyring. "
                        "Opened with its recovery key, it opens again at every start; with its "
                        "passphrase, each start asks for it. Opening it writes nothing to the "
                        "bucket.");
}

QString ObjectStoreSheet::verb(Purpose purpose) {
    return fixedText(purpose == Purpose::addAnotherCopy ? "Add" : "Continue");
}

// acceptedAddress() does not say which of its rules an address broke, so this one sentence has to
// answer for each of them.
QString ObjectStoreSheet::addressRefusal(Provider provider) {
    return provider == Provider::webdav
               ? fixedText(
                     "The folder address needs to start with https:// and name the server, "
                     "so your password and backup are protected on the way.")
               : fixedText(
                     "The endpoint needs to start with https:// and name the server, so "
                     "your keys and backup are protected on the way.");
}

// Gives back the address as typed, less the blanks around it, rather than a form rebuilt from the
// parsed parts. Plain http to another computer, a login inside the address or a "#" anywhere in it
// gives nothing.
std::optional<std::string> ObjectStoreSheet::acceptedAddress(std::string_view text) {
    const std::string address = trimmedOfBlanks(text);
    const auto parsed = WebAddress::parse(address);
    if (!parsed || parsed->host.empty()) return std::nullopt;
    // The parser reads "https:///x" as the host "x"; as typed it names no server.
    const auto authority = address.find("://");
    // authority is where the colon stands, so + 3 is the first character of the server's name: in
    // the example above that is 5 + 3 = 8, a slash. When nothing follows the slashes, the position
    // equals the text's length, which compare() accepts.
    if (authority == std::string::npos || address.compare(authority + 3, 1, "/") == 0)
        return std::nullopt;
    // Plain http only where nothing leaves this computer, as the destinations allow.
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && parsed->isLoopback()))
        return std::nullopt;
    // A login written into the address would be kept in the settings with it; a
    // fragment is never sent, so whatever it holds would be lost.
    if (parsed->hasUserInformation || address.find('#') != std::string::npos) return std::nullopt;
    return address;
}

// The widgets made here get their parent when the layouts take them. refusalText_ is looked up
// inside refusalLine_, so refusalLine_ has to be declared before it in the class, and the name
// searched for has to be the one labelledSentence() gives: refresh() uses the pointer without
// testing it.
ObjectStoreSheet::ObjectStoreSheet(model::ProtectionModel& model, Purpose purpose,
                                   std::function<void()> dismiss, QWidget* parent)
    : AddLocationSheet(std::move(dismiss), "objectStoreForm", width, parent),
      model_(model),
      purpose_(purpose),
      heading_(sheetTitle({}, "objectStoreHeading")),
      picker_(new QComboBox),
      endpointLabel_(rowLabel({})),
      endpoint_(rowField("endpointField")),
      bucket_(rowField("bucketField", fixedText("my-backups"))),
      region_(rowField("regionField")),
      prefix_(rowField("prefixField", fixedText("optional"))),
      keyIDLabel_(rowLabel({})),
      keyID_(rowField("keyIDField")),
      secretLabel_(rowLabel({})),
      secret_(rowField("secretField")),
      reveal_(revealButton()),
      keyringNote_(new Sentence({}, FontRole::caption, secondaryColour())),
      step_(new Sentence({}, FontRole::callout, secondaryColour())),
      refusalLine_(labelledSentence({}, "exclamationmark.triangle", FontRole::callout,
                                    attentionColour(), "objectStoreRefusal")),
      refusalText_(refusalLine_->findChild<Sentence*>(QStringLiteral("objectStoreRefusalText"))) {
    QVBoxLayout* column = formColumn(20);
    column->addWidget(heading_);
    auto* explaining = new Sentence(explanation(purpose_), FontRole::callout, secondaryColour());
    explaining->setObjectName(QStringLiteral("objectStoreExplanation"));
    column->addWidget(explaining);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    int row = 0;
    picker_->setObjectName(QStringLiteral("providerPicker"));
    picker_->setAccessibleName(fixedText("Provider"));
    // The raw value goes in as the item's data, and choose() finds the row by it.
    for (Provider each : providers())
        picker_->addItem(fixedText(texts(each).name), QString::fromLatin1(texts(each).rawValue));
    grid->addWidget(rowLabel(fixedText("Provider")), row, 0);
    grid->addWidget(picker_, row++, 1, Qt::AlignLeft);
    endpointLabel_->setObjectName(QStringLiteral("endpointLabel"));
    grid->addWidget(endpointLabel_, row, 0);
    grid->addWidget(endpoint_, row++, 1);
    const std::pair<const char*, QLineEdit*> bucketFields[] = {
        {"Bucket", bucket_}, {"Region", region_}, {"Folder in the bucket", prefix_}};
    for (const auto& [label, edit] : bucketFields) {
        auto* shownLabel = rowLabel(fixedText(label));
        edit->setAccessibleName(fixedText(label));
        grid->addWidget(shownLabel, row, 0);
        grid->addWidget(edit, row++, 1);
        // Label and field both go in, as refresh() shows or hides them together.
        bucketRows_.push_back(shownLabel);
        bucketRows_.push_back(edit);
    }
    keyIDLabel_->setObjectName(QStringLiteral("keyIDLabel"));
    grid->addWidget(keyIDLabel_, row, 0);
    grid->addWidget(keyID_, row++, 1);
    secretLabel_->setObjectName(QStringLiteral("secretLabel"));
    grid->addWidget(secretLabel_, row, 0);
    auto* secretRow = new QHBoxLayout;
    secretRow->setSpacing(6);
    secret_->setEchoMode(QLineEdit::Password);
    secretRow->addWidget(secret_, 1);
    reveal_->setObjectName(QStringLiteral("revealSecretButton"));
    secretRow->addWidget(reveal_);
    grid->addLayout(secretRow, row++, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    keyringNote_->setObjectName(QStringLiteral("keyringNote"));
    column->addWidget(keyringNote_);
    step_->setObjectName(QStringLiteral("objectStoreStep"));
    column->addWidget(step_);
    column->addWidget(refusalLine_);
    // Room the form does not need collects above the buttons, not between its parts.
    column->addStretch(1);

    addButtons(column, "objectStoreCancel", "objectStorePrimary");

    // Connected only after the items are in: the first item added to an empty combo box becomes
    // current and sends this signal, which would run choose() halfway through construction. An
    // index of -1 means that no item is chosen.
    connect(picker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) choose(providers()[static_cast<std::size_t>(index)]);
    });
    // Typing redraws the form but leaves a refusal standing; it goes when choose() or addIt()
    // resets it.
    for (QLineEdit* edit : {endpoint_, bucket_, region_, prefix_, keyID_, secret_})
        connect(edit, &QLineEdit::textChanged, this, &ObjectStoreSheet::refresh);
    connect(reveal_, &QToolButton::clicked, this, [this] {
        revealingSecret_ = !revealingSecret_;
        refresh();
    });
    connect(primary(), &QPushButton::clicked, this, &ObjectStoreSheet::addIt);
    connect(&model_.locations(), &model::Locations::addingStepChanged, this,
            &ObjectStoreSheet::refresh);
    refresh();
}

ObjectStoreSheet::~ObjectStoreSheet() = default;

void ObjectStoreSheet::choose(Provider provider) {
    // Typed values stay: they come back when an earlier provider is chosen again.
    provider_ = provider;
    refusal_.reset();
    const int index = picker_->findData(QString::fromLatin1(texts(provider).rawValue));
    // Moving the picker calls choose() again through its signal. From the first provider to
    // WebDAV, findData() gives 5, the picker moves from 0 to 5, and the inner call finds the index
    // already right and goes straight to refresh().
    if (picker_->currentIndex() != index) picker_->setCurrentIndex(index);
    refresh();
}

void ObjectStoreSheet::chooseServer(const QString& address) {
    QString written = address.trimmed();
    static const std::pair<QLatin1String, QLatin1String> schemes[] = {
        {QLatin1String("davs://"), QLatin1String("https://")},
        {QLatin1String("webdavs://"), QLatin1String("https://")},
        {QLatin1String("dav://"), QLatin1String("http://")},
        {QLatin1String("webdav://"), QLatin1String("http://")},
    };
    for (const auto& [from, to] : schemes)
        if (written.startsWith(from, Qt::CaseInsensitive)) {
            written = to + written.mid(from.size());
            break;
        }
    choose(Provider::webdav);
    // Replaces whatever was typed in the field before; choose() alone would have kept it.
    endpoint_->setText(written);
    // The address is there: the login is what is left to type.
    keyID_->setFocus(Qt::OtherFocusReason);
}

// Bucket and region are needed for S3 alone, and the folder in the bucket is optional. An address
// of spaces passes here, but acceptedAddress() then trims it to nothing and refuses it.
bool ObjectStoreSheet::isComplete() const {
    // As typed: a field of spaces counts as filled.
    const bool common =
        !endpoint_->text().isEmpty() && !keyID_->text().isEmpty() && !secret_->text().isEmpty();
    if (provider_ == Provider::webdav) return common;
    return common && !bucket_->text().isEmpty() && !region_->text().isEmpty();
}

// Empty unless this sheet itself is busy, so a step the model reports for other work does not show
// here. refresh() hides the line when the text is empty.
QString ObjectStoreSheet::step() const {
    if (!busy_) return {};
    return qt(model_.locations().addingStep().value_or(std::string()));
}

void ObjectStoreSheet::showRefusal(QString refusal) {
    refusal_ = std::move(refusal);
    refresh();
}

// Works from the current state alone, so it can be called repeatedly and from any handler. Code
// that changes the state has to call it afterwards, or the form keeps showing the old one.
void ObjectStoreSheet::refresh() {
    const bool webdav = provider_ == Provider::webdav;
    heading_->setText(heading(purpose_, webdav));
    endpointLabel_->setText(fixedText(webdav ? "Folder address" : "Endpoint"));
    endpoint_->setAccessibleName(endpointLabel_->text());
    endpoint_->setPlaceholderText(QString::fromUtf8(texts(provider_).addressPlaceholder));
    region_->setPlaceholderText(QString::fromUtf8(texts(provider_).regionPlaceholder));
    // Hidden, not cleared: the bucket's values are there again on a return to S3, and isComplete()
    // does not ask for them with WebDAV.
    for (QWidget* widget : bucketRows_)
        widget->setVisible(!webdav);
    keyIDLabel_->setText(fixedText(webdav ? "Username" : "Key ID"));
    keyID_->setAccessibleName(keyIDLabel_->text());
    secretLabel_->setText(fixedText(webdav ? "Password" : "Secret key"));
    secret_->setAccessibleName(secretLabel_->text());
    secret_->setEchoMode(revealingSecret_ ? QLineEdit::Normal : QLineEdit::Password);
    showRevealed(reveal_, revealingSecret_);
    const QString revealName =
        fixedText(revealingSecret_ ? "Hide the secret key" : "Show the secret key");
    reveal_->setAccessibleName(revealName);
    reveal_->setToolTip(revealName);
    keyringNote_->setText(keyringNote(purpose_, webdav));
    step_->setText(step());
    // The text is set first because visibility depends on it. The fitting below reads the result
    // with isVisibleTo(this), which answers as if the sheet were shown, so it also works for the
    // constructor's call, before the sheet is on the screen.
    step_->setVisible(!step_->text().isEmpty());
    refusalLine_->setVisible(refusal_.has_value());
    refusalText_->setText(refusal_.value_or(QString()));
    showPrimary(verb(purpose_), fixedText("Checking..."), isComplete());
    // Which rows show: WebDAV's, the refusal, the step.
    fitWhenShapeChanges({webdav, refusal_.has_value(), step_->isVisibleTo(this)});
}

// The input is checked first, so a bad address or user name is refused before busy_ is set and
// before the model hears of it. After that the form stays busy until finishAdding() runs or, when
// opening, until the target has been handed over.
void ObjectStoreSheet::addIt() {
    if (busy_ || !isComplete()) return;
    refusal_.reset();
    const bool webdav = provider_ == Provider::webdav;
    const auto address = acceptedAddress(typed(endpoint_));
    const std::string username = trimmedOfBlanks(typed(keyID_));
    if (!address) {
        refusal_ = addressRefusal(provider_);
    } else if (webdav && username.find_first_of("\r\n") != std::string::npos) {
        // The login is kept as the name, a line feed and the password.
        refusal_ = QString::fromStdString(
            AddressRefusal(AddressRefusal::Kind::lineBreakInUserName, {}).what());
    }
    if (refusal_) {
        refresh();
        return;
    }
    busy_ = true;
    refresh();
    const std::string secret = typed(secret_);  // exactly as typed
    // Both configurations are filled whatever the provider, and webdav picks the one passed on.
    // Bucket values left from an earlier choice of provider go nowhere when a server is used.
    const WebDAVDestination::Configuration server{*address};
    const S3Destination::Configuration bucket{*address, trimmedOfBlanks(typed(bucket_)),
                                              trimmedOfBlanks(typed(region_)),
                                              trimmedOfBlanks(typed(prefix_)), true};
    const S3Credentials credentials{username, secret, std::nullopt};
    if (purpose_ == Purpose::openWhatIsThere) {
        // Nothing is sent from here: the window asks for the passphrase and opens it.
        model_.setOpenTarget(webdav ? model::OpenTarget::webdav({server, username, secret})
                                    : model::OpenTarget::objectStore({bucket, credentials}));
        // busy_ and refresh() are used after this, so close() must leave the object alive until
        // the function returns.
        close();
        busy_ = false;
        refresh();
        return;
    }
    // The model outlives the sheet; its answer reaches only a sheet still there.
    auto finished = [sheet = QPointer<ObjectStoreSheet>(this), &model = model_] {
        // A closed sheet may still exist, so both are tested: the pointer for one that was
        // destroyed, closed() for one that was only dismissed.
        if (sheet && !sheet->closed()) return sheet->finishAdding();
        // Nobody is left to read why it was refused: the refusal went with its sheet.
        model.locations().dismissFailure();
    };
    // Both calls get the same callback, and for an add it is what ends the busy state.
    if (webdav)
        model_.addWebDAV(server, username, secret, std::move(finished));
    else
        model_.addObjectStore(bucket, credentials, std::move(finished));
}

void ObjectStoreSheet::leaving() {
    // The words go along with the call, as refusal_ may also hold one of the sheet's own, such as
    // an address refused before the model was asked.
    if (refusal_) model_.locations().dismissFailure(refusal_->toStdString());
}

// A message alone does not mean failure, so lastFailed() is asked too. After a failure the sheet
// stays open with the typed values and the model's sentence, ready for another try. busy_ is
// cleared in both cases, after close() when the add went through.
void ObjectStoreSheet::finishAdding() {
    const auto& locations = model_.locations();
    if (locations.lastMessage() && locations.lastFailed())
        refusal_ = qt(*locations.lastMessage());
    else
        close();
    busy_ = false;
    refresh();
}

}  // namespace tandrel::views
