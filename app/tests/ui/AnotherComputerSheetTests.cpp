// The sheet that adds another computer: the code as typed, the list of what the search
// finds, pairing against the project's own transfer server on loopback (found through
// discovery inside the process), a pairing that ends after its sheet has closed, and the
// real discovery service inside a private network.
#include "app/tests/support/MaintenanceFixture.hpp"
#include "app/tests/support/ViewLooks.hpp"
#include "app/ui/sheets/AnotherComputerSheet.hpp"
#include "app/ui/sheets/Sheets.hpp"
#include "app/ui/widgets/ElidedLine.hpp"
#include "app/ui/window/ProtectionView.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "transfer/TransferServer.hpp"
#include "transfer/testing/InProcessDiscovery.hpp"
#include "transfer/testing/PrivateNetwork.hpp"

#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace tandrel::testing::anotherComputerSheetTests {
namespace {

namespace fs = std::filesystem;
using views::AnotherComputerSheet;
using FoundComputer = AnotherComputerSheet::FoundComputer;
namespace PrivateNetwork = testing::PrivateNetwork;

// The one name serves both as the name shown and as the service's instance name. Nothing is
// advertised for it, so an entry made here can be listed and chosen without a computer behind it.
FoundComputer found(const std::string& name) {
    return FoundComputer{name, {name, "_tandrel._tcp", "local."}};
}

// A receiving computer on loopback: the project's own transfer server, advertised through
// the discovery given, keeping what it is sent in a scratch folder.
class Receiver {
public:
    // The discovery is put in the options before the server is made, and the server is started
    // before the code is offered. Each receiver listens on loopback only and offers the same code,
    // so tests tell receivers apart by name.
    Receiver(std::shared_ptr<ServiceDiscovery> discovery, const std::string& name) {
        TransferServer::Options options;
        options.listenAddress = asio::ip::address_v4::loopback();
        options.discovery = std::move(discovery);
        server_ = std::make_unique<TransferServer>(
            std::vector<PairingDesk::Device>{}, options, [this](const PairingDesk::Device& device) {
                // Every device gets a folder of its own, named by its id, under the scratch
                // folder. The callback reaches that folder through `this`, so the receiver must
                // stay where it is while its server lives.
                return std::make_shared<LocalFolderDestination>(
                    DestinationID(UUID::random()), DestinationKind::localFolder(),
                    storage_ / device.id(), std::nullopt,
                    LocalFolderDestination::Preparation::preparing);
            });
        server_->start(name);
        server_->offerPairing(code, Date::repositoryNow());
    }
    // What the paired computer has sent, file by file.
    std::size_t filesKept() const {
        // Counts regular files in all devices' folders together and leaves out the folders
        // themselves. Tests compare two counts to see that something was really sent.
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(storage_.path()))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    }

    // Six symbols that the code field keeps as they are. Typed as "abc234" they become this same
    // code.
    static constexpr const char* code = "ABC234";

private:
    // Declared before the server so that it is destroyed after it: the server's callback still
    // names this folder while the server shuts down.
    TemporaryFolder storage_;
    std::unique_ptr<TransferServer> server_;
};

// Without an open backup: what the sheet shows before anything is added.
class PairingCodeField : public ModelTest {};
// The suite's name is also written out in the string given to runInside() below, so the two must
// change together.
class AnotherComputerSheetAvahi : public ModelTest {};

// The sheet gets a fixed list with one computer already chosen, which puts the code field in use
// without a search. Its transfer client is null, so this test must never press Add.
TEST_F(PairingCodeField, TypedTextKeepsOnlyCodeSymbolsInCapitals) {
    const auto model = makeModel();
    AnotherComputerSheet sheet(*model, {}, nullptr, std::vector<FoundComputer>{found("Studio")},
                               found("Studio"));
    sheet.show();
    auto* code = named<QLineEdit>(&sheet, "pairingCodeField");
    auto* add = named<QPushButton>(&sheet, "anotherComputerPair");
    struct Case {
        QString typed;
        QString shown;
        bool canAdd;
    };
    // Other symbols are dropped and letters are raised: "abc-23x" loses its hyphen and becomes the
    // six symbols "ABC23X", so Add is on. I, L, O, 0 and 1 are not code symbols, which leaves
    // "ILO01" empty. Symbols beyond six are kept, not cut off: "ABCD-EFGH" shows eight and Add
    // stays off. An accented letter is dropped, not turned into its plain one.
    const Case cases[] = {
        {QStringLiteral("abc-23x"), QStringLiteral("ABC23X"), true},
        {QStringLiteral("ILO01"), QString(), false},
        {QStringLiteral("ABCD-EFGH"), QStringLiteral("ABCDEFGH"), false},
        {QStringLiteral("abc23xy"), QStringLiteral("ABC23XY"), false},
        {QString::fromUtf8("\u00e4\u20ac\U0001F600 ab c"), QStringLiteral("ABC"), false},
        {QStringLiteral("  xyz 789 "), QStringLiteral("XYZ789"), true},
    };
    for (const Case& c : cases) {
        // Typing goes in at the cursor, so what the last case left would otherwise become part of
        // this one.
        code->clear();
        code->setFocus();
        // Key by key where the test keyboard has the keys; as one insertion otherwise.
        bool ascii = true;
        // The emoji is two UTF-16 units, both above 0x80, so looking at single units is enough to
        // send that case down the insertion path.
        for (QChar each : c.typed)
            ascii = ascii && each.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(code, c.typed);
        else
            code->insert(c.typed);
        EXPECT_EQ(code->text(), c.shown) << c.typed.toStdString();
        EXPECT_EQ(add->isEnabled(), c.canAdd) << c.typed.toStdString();
    }
    // Pasted whole; then one of seven symbols deleted.
    code->setText(QStringLiteral("abc-234"));
    // setText() sends no key events, so this shows that the cleaning applies to pasted text as
    // well as to keys.
    EXPECT_EQ(code->text(), QStringLiteral("ABC234"));
    // The seventh symbol makes "ABC234Q" and turns Add off; Backspace brings back "ABC234" and
    // turns it on again.
    QTest::keyClicks(code, QStringLiteral("q"));
    EXPECT_FALSE(add->isEnabled());
    QTest::keyClick(code, Qt::Key_Backspace);
    EXPECT_TRUE(add->isEnabled());
    // Return does not pair.
    QTest::keyClick(code, Qt::Key_Return);
    // Add is enabled at this point, so Return is not ignored merely because the button is off.
    EXPECT_FALSE(sheet.pairing());
    EXPECT_EQ(add->text(), QStringLiteral("Add"));
}

// One in-process discovery is shared by the model's transfer client and by the receivers a test
// makes, so a receiver appears in the sheet without touching the network. `dismissed` counts how
// often sheets asked to be closed.
class AnotherComputerSheetTest : public MaintenanceTest {
protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        // Must be set before a sheet asks the model for its transfer client. The function holds
        // its own reference to the discovery, so it does not depend on the fixture's member
        // staying alive.
        model->locations().services().discovery = [d = discovery] {
            return std::shared_ptr<ServiceDiscovery>(d);
        };
    }
    // Without a list the sheet searches through the model's client; with one it shows that list
    // and makes no search.
    std::unique_ptr<AnotherComputerSheet> sheet(
        std::optional<std::vector<FoundComputer>> forScreenshot = std::nullopt,
        std::optional<FoundComputer> chosen = std::nullopt) {
        // Being dismissed only adds to the count. The sheet is neither hidden nor deleted by it,
        // so a test can still examine it after Cancel or a finished pairing, until the returned
        // pointer goes.
        auto made = std::make_unique<AnotherComputerSheet>(
            *model, [this] { ++dismissed; }, model->locations().transferClient(),
            std::move(forScreenshot), std::move(chosen));
        made->show();
        settleEvents();
        return made;
    }
    // Finds a row by its exact accessible name and gives the first when several share it. It
    // returns null when there is none, and callers click the result directly, so a test with a
    // live search waits for the computer to be found first.
    static QPushButton* rowOf(const QWidget* sheet, const QString& name) {
        for (auto* row : sheet->findChildren<QPushButton*>(QStringLiteral("foundComputerRow")))
            if (row->accessibleName() == name) return row;
        return nullptr;
    }
    // Replaces whatever the field held, and is cleaned as pasted text is.
    static void typeCode(QWidget* sheet, const QString& code) {
        named<QLineEdit>(sheet, "pairingCodeField")->setText(code);
    }

    std::shared_ptr<InProcessDiscovery> discovery = std::make_shared<InProcessDiscovery>();
    int dismissed = 0;
};

TEST_F(AnotherComputerSheetTest, AFixedListIsShownAsPlainTextAndNoSearchIsMade) {
    const auto made =
        sheet(std::vector<FoundComputer>{found("<b>Studio</b> & <i>Co</i>"), found("Kitchen"),
                                         found("Kitchen"), found(std::string(80, 'W'))});
    EXPECT_FALSE(made->searching());
    // The count is of searches open on the shared discovery, so zero shows that none was started,
    // whatever the sheet says of itself.
    EXPECT_EQ(discovery->browsers(), 0u);
    EXPECT_FALSE(named(made.get(), "lookingForComputers")->isVisible());
    EXPECT_FALSE(named(made.get(), "pairingCodeRow")->isVisible());
    const auto names = made->findChildren<views::ElidedLine*>(QStringLiteral("foundComputerName"));
    ASSERT_EQ(names.size(), 4);
    // The full text is compared because the row may show a shortened one, as with the name of
    // eighty letters. Plain text format keeps Qt from reading the tags in a computer's name as
    // markup.
    EXPECT_EQ(names[0]->fullText(), QStringLiteral("<b>Studio</b> & <i>Co</i>"));
    EXPECT_EQ(names[0]->textFormat(), Qt::PlainText);
    // Rows of one name are one computer: choosing either marks both.
    rowOf(made.get(), QStringLiteral("Kitchen"))->click();
    ASSERT_TRUE(made->chosen());
    int marked = 0;
    for (auto* row : made->findChildren<QPushButton*>(QStringLiteral("foundComputerRow")))
        marked += row->isChecked() ? 1 : 0;
    // The two "Kitchen" entries are equal in every field, so a choice cannot tell them apart and
    // both rows carry the mark.
    EXPECT_EQ(marked, 2);
    EXPECT_EQ(made->findChildren<QWidget*>(QStringLiteral("chosenMark")).size(), 2);
    EXPECT_TRUE(named(made.get(), "pairingCodeRow")->isVisible());
    // Dividers under the first and the two "Kitchen" rows, none under the last.
    EXPECT_EQ(made->findChildren<QWidget*>(QStringLiteral("foundComputerDivider")).size(), 3);
    typeCode(made.get(), QStringLiteral("abc234"));
    sheetPicture(made.get(), QStringLiteral("another-computer-chosen"));
}

TEST_F(AnotherComputerSheetTest,
       TheSearchRunsWhileTheSheetShowsAndAChosenComputerThatLeavesStaysChosen) {
    auto made = sheet();
    EXPECT_TRUE(made->searching());
    EXPECT_EQ(discovery->browsers(), 1u);
    EXPECT_TRUE(named(made.get(), "lookingForComputers")->isVisible());
    sheetPicture(made.get(), QStringLiteral("another-computer-looking"));
    {
        // The receiver lives only in this block. Its end takes the advertisement away, which is
        // how the computer leaves the list.
        Receiver studio(discovery, "Studio");
        ASSERT_TRUE(waitUntil([&] { return made->found().size() == 1; }));
        EXPECT_FALSE(named(made.get(), "lookingForComputers")->isVisible());
        rowOf(made.get(), QStringLiteral("Studio"))->click();
        // Five symbols, one short of a code, so that the checks below can see a half-typed code
        // survive the computer's leaving.
        typeCode(made.get(), QStringLiteral("ABC23"));
    }
    // The list empties, but the choice is kept apart from it: the code row stays open with its
    // text.
    ASSERT_TRUE(waitUntil([&] { return made->found().empty(); }));
    ASSERT_TRUE(made->chosen());
    EXPECT_EQ(made->chosen()->name, "Studio");
    EXPECT_TRUE(named(made.get(), "pairingCodeRow")->isVisible());
    EXPECT_EQ(named<QLineEdit>(made.get(), "pairingCodeField")->text(), QStringLiteral("ABC23"));
    // Cancel stops the search and closes the sheet once.
    named<QPushButton>(made.get(), "anotherComputerCancel")->click();
    // Checked before the sheet is destroyed, so it is Cancel that ended the search and not the
    // destructor.
    EXPECT_EQ(discovery->browsers(), 0u);
    EXPECT_EQ(dismissed, 1);
    made->hide();
    made.reset();
    // Hiding and destroying a sheet that was already cancelled must not report a second dismissal.
    EXPECT_EQ(dismissed, 1);

    // A search that cannot start: the sheet says why instead of looking forever, and
    // Cancel still works.
    static constexpr const char* noDaemon =
        "Computers on the network cannot be found, because the system's discovery service "
        "(Avahi) is not answering.";
    // Replaces the discovery for sheets made from here on; the first sheet is already gone.
    // `noDaemon` is static so that the local class may name it.
    model->locations().services().discovery = [] {
        struct Absent final : ServiceDiscovery {
            std::unique_ptr<Handle> advertise(const std::string&, const std::string&, std::uint16_t,
                                              std::function<void(const std::string&)>) override {
                throw DiscoveryError(noDaemon);
            }
            std::unique_ptr<Handle> browse(const std::string&,
                                           std::function<void(std::vector<Service>)>) override {
                // The search fails by throwing as it starts. The sheet has to catch this and turn
                // it into a sentence.
                throw DiscoveryError(noDaemon);
            }
            std::vector<asio::ip::tcp::endpoint> resolve(const Service&,
                                                         std::chrono::milliseconds) override {
                return {};
            }
        };
        return std::shared_ptr<ServiceDiscovery>(std::make_shared<Absent>());
    };
    made = sheet();
    EXPECT_FALSE(made->searching());
    EXPECT_FALSE(named(made.get(), "lookingForComputers")->isVisible());
    auto* cannot = named<QLabel>(made.get(), "cannotLookForComputers");
    EXPECT_TRUE(cannot->isVisible());
    // The discovery error's own words come first, followed by the sheet's advice.
    EXPECT_EQ(cannot->text(), QString::fromLatin1(noDaemon) +
                                  QStringLiteral(" When that is put right, cancel and choose "
                                                 "Another Computer... again."));
    sheetPicture(made.get(), QStringLiteral("another-computer-no-discovery"));
    named<QPushButton>(made.get(), "anotherComputerCancel")->click();
    // The count carries on from the first sheet: its one dismissal and this one make two.
    EXPECT_EQ(dismissed, 2);
}

TEST_F(AnotherComputerSheetTest, AWrongCodeIsRefusedAndTheRightOneAddsTheComputerForEveryUpdate) {
    Receiver studio(discovery, "Studio");
    const auto made = sheet();
    ASSERT_TRUE(waitUntil([&] { return made->found().size() == 1; }));
    rowOf(made.get(), QStringLiteral("Studio"))->click();
    // Six valid symbols, so Add is enabled and the refusal comes from the receiver, not from the
    // field.
    typeCode(made.get(), QStringLiteral("ZZZ999"));
    auto* add = named<QPushButton>(made.get(), "anotherComputerPair");
    add->click();
    // Read straight after the click, with no waiting: the button changes at once while the pairing
    // goes on. Cancel stays usable meanwhile.
    EXPECT_EQ(add->text(), QStringLiteral("Pairing..."));
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(named<QPushButton>(made.get(), "anotherComputerCancel")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !made->pairing(); }));
    ASSERT_TRUE(made->refusal());
    EXPECT_EQ(*made->refusal(),
              QStringLiteral("That code did not match, so it no longer works. Choose Pair a "
                             "Device on the computer for a new one."));
    EXPECT_EQ(add->text(), QStringLiteral("Add"));
    EXPECT_TRUE(named(made.get(), "anotherComputerRefusal")->isVisible());
    // A refusal leaves the sheet open and adds nothing: the one location is the one that was there
    // before.
    EXPECT_EQ(dismissed, 0);
    EXPECT_EQ(model->locations().locations().size(), 1u);
    sheetPicture(made.get(), QStringLiteral("another-computer-refused"));

    // The receiver retires a code after a failed attempt: it offers the code again. Add
    // clears the old refusal at once.
    Receiver again(discovery, "Studio Again");
    // The first receiver is still advertised, so the list grows to two. The second has a name of
    // its own because its row is found by name.
    ASSERT_TRUE(waitUntil([&] { return made->found().size() == 2; }));
    rowOf(made.get(), QStringLiteral("Studio Again"))->click();
    // Choosing another computer leaves the old refusal in place; it is gone once Add is pressed.
    EXPECT_TRUE(made->refusal());
    typeCode(made.get(), QString::fromLatin1(Receiver::code));
    add->click();
    EXPECT_FALSE(made->refusal());
    // The sheet is dismissed only after the backup has been copied: the state is current and files
    // are there without further waiting. The limit is long because that copy is part of the wait.
    ASSERT_TRUE(waitUntil([&] { return dismissed > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(made->searching());
    const auto& listed = model->locations().locations();
    ASSERT_EQ(listed.size(), 2u);
    ASSERT_TRUE(listed.back().mac);
    EXPECT_EQ(listed.back().mac->name, "Studio Again");
    EXPECT_EQ(listed.back().state.kind(), model::Locations::Location::State::Kind::current);
    // The secret for a paired computer is kept under "mac:" followed by its name.
    EXPECT_TRUE(applicationSecrets.secret("mac:Studio Again"));
    const std::size_t before = again.filesKept();
    EXPECT_GT(before, 0u);

    // The next update copies a new backup there, once a check has found it behind.
    backUp({{"c.txt", "charlie"}});
    // Both conditions are needed before a state is read: nothing running and no work under way. It
    // is used after the check and again after the update.
    const auto settled = [&] {
        return waitUntil(
            [&] { return model->locations().running() == 0 && !model->locations().isWorking(); },
            std::chrono::seconds(60));
    };
    model->checkLocations();
    ASSERT_TRUE(settled());
    // A new backup alone does not show here; the check is what marks the copy as behind.
    EXPECT_EQ(model->locations().locations().back().state.kind(),
              model::Locations::Location::State::Kind::behind);
    model->updateLocations(true);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(model->locations().lastFailed()) << model->locations().lastMessage().value_or("");
    // The state alone could change without a transfer, so the receiver's own files are counted as
    // well.
    EXPECT_GT(again.filesKept(), before);
    EXPECT_EQ(model->locations().locations().back().state.kind(),
              model::Locations::Location::State::Kind::current);
}

// A pairing that ends after Cancel still adds the computer, but leaves a sheet opened
// again since where it is.
TEST_F(AnotherComputerSheetTest, APairingThatEndsAfterCancelClosesNoSheetOpenedSince) {
    Receiver studio(discovery, "Studio");
    qtplatform::FileDialogs dialogs;
    views::ProtectionView view(*model, dialogs, {});
    // Sheets open over a window that shows.
    view.show();
    // Sheets follow the window's flags. Setting a flag through set() opens its sheet at once, so
    // it can be looked up on the next line without waiting.
    auto& state = view.state();
    state.set(&views::WindowState::showingAnotherComputer, true);
    QDialog* first = view.sheets().shown("anotherComputerSheet");
    ASSERT_NE(first, nullptr);
    auto* sheet = first->findChild<AnotherComputerSheet*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitUntil([&] { return sheet->found().size() == 1; }));
    rowOf(sheet, QStringLiteral("Studio"))->click();
    typeCode(sheet, QString::fromLatin1(Receiver::code));
    // Add, then Cancel and open the sheet again before the pairing has answered.
    named<QPushButton>(sheet, "anotherComputerPair")->click();
    named<QPushButton>(sheet, "anotherComputerCancel")->click();
    // Cancel clears the flag, which is why setting it again below counts as a change and opens a
    // new sheet.
    EXPECT_FALSE(state.showingAnotherComputer);
    state.set(&views::WindowState::showingAnotherComputer, true);
    // Goes null by itself if the dialog is deleted, so the comparison after the pairing cannot use
    // a stale address.
    QPointer<QDialog> second = view.sheets().shown("anotherComputerSheet");
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second.data(), first);

    // The sheet that began the pairing is closed, so its end is watched for in the model: the
    // location already there and the new one make two.
    ASSERT_TRUE(waitUntil([&] { return model->locations().locations().size() == 2; },
                          std::chrono::seconds(60)));
    // Lets anything the finished pairing queued take effect first; otherwise a late closing of the
    // new sheet could go unseen.
    settleEvents();
    EXPECT_TRUE(state.showingAnotherComputer);
    EXPECT_EQ(view.sheets().shown("anotherComputerSheet"), second.data());
    EXPECT_EQ(model->locations().locations().back().mac->name, "Studio");
}

// The add menu's two sheet entries open these sheets in the window.
TEST_F(AnotherComputerSheetTest, TheWindowShowsBothSheetsForTheirFlags) {
    qtplatform::FileDialogs dialogs;
    views::ProtectionView view(*model, dialogs, {});
    // Sheets open over a window that shows.
    view.show();
    view.state().set(&views::WindowState::showingAnotherComputer, true);
    ASSERT_NE(view.sheets().shown("anotherComputerSheet"), nullptr);
    EXPECT_NE(view.sheets().shown("anotherComputerSheet")->findChild<AnotherComputerSheet*>(),
              nullptr);
    EXPECT_EQ(discovery->browsers(), 1u);
    view.state().set(&views::WindowState::showingAnotherComputer, false);
    EXPECT_EQ(view.sheets().shown("anotherComputerSheet"), nullptr);
    // Clearing the flag closes the sheet and ends its search too, without Cancel being pressed.
    EXPECT_EQ(discovery->browsers(), 0u);
    // Both sheets hold a form of the same name, so they are told apart by the dialog's name.
    // Cancel must clear the very flag that opened the sheet.
    for (auto [flag, name] :
         {std::pair{&views::WindowState::showingObjectStore, "objectStoreSheet"},
          std::pair{&views::WindowState::openingRemote, "openRemoteSheet"}}) {
        view.state().set(flag, true);
        QDialog* shown = view.sheets().shown(name);
        ASSERT_NE(shown, nullptr) << name;
        EXPECT_NE(shown->findChild<QWidget*>(QStringLiteral("objectStoreForm")), nullptr) << name;
        named<QPushButton>(shown, "objectStoreCancel")->click();
        EXPECT_FALSE(view.state().*flag) << name;
    }
}

TEST_F(AnotherComputerSheetAvahi, FindsAComputerThroughTheRealDiscoveryService) {
    // The run inside the namespace must not start another one.
    if (PrivateNetwork::insideFolder()) GTEST_SKIP() << "this is the run inside the namespace";
    if (const auto why = PrivateNetwork::whyNot()) GTEST_SKIP() << *why;
    const auto inside =
        PrivateNetwork::runInside("AnotherComputerSheetAvahi.InsideAPrivateNetwork");
    EXPECT_TRUE(inside.succeeded()) << inside.output;
    // Success alone is not enough: a run whose filter matches no test, or whose test is skipped,
    // succeeds too. The output must show one test passed and none skipped.
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
    EXPECT_EQ(inside.output.find("SKIPPED"), std::string::npos) << inside.output;
}

// Does its work only when started by the test above; in an ordinary run there is no folder and it
// is skipped.
TEST_F(AnotherComputerSheetAvahi, InsideAPrivateNetwork) {
    const auto folder = PrivateNetwork::insideFolder();
    if (!folder) GTEST_SKIP() << "runs only inside the namespace that the test above makes";
    // Declared before the receiver and the sheet, so the private service outlives both of them.
    PrivateNetwork::PrivateAvahi avahi(*folder);
    ASSERT_EQ(avahi.problem(), "");
    const auto model = makeModel();
    Receiver studio(avahi.discovery(), "Studio <b>\u00e9</b>");
    // No list is given, so this sheet really searches, through a client on the same private
    // service the receiver is advertised on.
    AnotherComputerSheet sheet(*model, {}, std::make_shared<TransferClient>(avahi.discovery()));
    sheet.show();
    ASSERT_TRUE(waitUntil([&] { return !sheet.found().empty(); }));
    // Markup and an accented letter must come through the real service unchanged, both in the
    // entry and in the row that shows it.
    EXPECT_EQ(sheet.found().front().name, "Studio <b>\u00e9</b>");
    const auto names = sheet.findChildren<views::ElidedLine*>(QStringLiteral("foundComputerName"));
    ASSERT_EQ(names.size(), 1);
    EXPECT_EQ(names[0]->fullText(), QString::fromUtf8("Studio <b>\u00e9</b>"));
}

}  // namespace
}  // namespace tandrel::testing::anotherComputerSheetTests
