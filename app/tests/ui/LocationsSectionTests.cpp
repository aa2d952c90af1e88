// The locations section of the location pane, driven through its widgets over an open
// backup: each state's symbol and colour, the controls while work runs, removing, the
// notes under the list, and repairing a damaged backup from a copy in another folder.

#include "app/tests/support/SectionFixture.hpp"
#include "app/ui/panes/locations/LocationsSection.hpp"
#include "app/ui/widgets/Look.hpp"
#include "app/ui/widgets/Symbols.hpp"
#include "core/model/Copies.hpp"
#include "core/policy/VerificationSchedule.hpp"
#include "engine/BackupCoordinator.hpp"
#include "engine/RepositoryBackupTarget.hpp"
#include "repository/Repository.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tandrel::testing::locationsSectionTests {
namespace {

namespace fs = std::filesystem;
using Location = model::Locations::Location;
using State = Location::State;
using views::LocationsSection;

// Reads the file as raw bytes, without newline translation, so two packs can be compared byte for
// byte. A file that cannot be opened gives an empty string rather than an error, so two unreadable
// files would compare equal; the repair test therefore also asserts that the contents differ once
// the damage is done.
std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// The helpers that change the model end with settle(), so a test can read the widgets straight
// afterwards. The reading helpers return plain lists in row order: index 0 is the primary and
// index n the nth state given to listWith().
class LocationsSectionTest : public SectionTest {
protected:
    LocationsSection* section(int width = 760) {
        return show(new LocationsSection(context()), width);
    }
    // The primary, then a folder location for each state given.
    void listWith(const std::vector<State>& states) {
        // Only the first location is carried over, so the list must not be empty, and a second
        // call would drop the folders of the first. The states are put in directly and nothing
        // here creates the folders, so a test can show a failure without causing one.
        std::vector<Location> list{model->locations().locations().front()};
        int n = 0;
        for (const State& state : states) {
            // The number is raised before it is used, so the folders are "Copy 1", "Copy 2" and so
            // on. Each location gets a path of its own even when two states are equal.
            Location location = Location::folder(folder / ("Copy " + std::to_string(++n)));
            location.state = state;
            list.push_back(location);
        }
        model->locations().setLocations(list);
        settle();
    }
    void backedUpOnce() {
        // The schedule is read, given a last success and written back whole, so its other settings
        // stay as they were. The time comes from the test's clock. This one field is what lifts
        // the copy count from 0 in the test of every state.
        BackupSchedule schedule = model->timing().schedule();
        schedule.lastSuccess = clock.now();
        model->timing().setSchedule(schedule);
        settle();
    }
    QStringList symbols() const {
        QStringList found;
        for (const QLabel* mark : all<QLabel>("locationSymbol"))
            found << mark->property("symbol").toString();
        return found;
    }
    std::vector<QColor> stateColours() const {
        std::vector<QColor> found;
        for (const QLabel* sentence : all<QLabel>("locationState"))
            found.push_back(sentence->palette().color(QPalette::WindowText));
        return found;
    }
};

// Seven states plus the primary make eight rows, so a case at index i is drawn at row i + 1:
// current, the fourth case, is row 4. The same list is checked twice, before and after a first
// successful backup, with no location's state changed in between.
TEST_F(LocationsSectionTest, EachStateShowsItsSymbolAndColourAndSettledOnesTurnGreenWithACopy) {
    section();
    const auto orange = views::attentionColour();
    const auto grey = views::secondaryColour();
    const auto green = views::goodColour();
    struct Case {
        State state;
        const char* symbol;
    };
    // The order matters, since the checks below pick rows by number. Behind must stay first (row
    // 1) and current fourth (row 4); the remaining five are the unsettled rows 2, 3, 5, 6 and 7.
    const std::vector<Case> cases{{State::behind(2, 2048), "clock.badge.exclamationmark"},
                                  {State::notReachable("Not connected."), "cable.connector.slash"},
                                  {State::failed("It broke."), "exclamationmark.triangle.fill"},
                                  {State::current(), "checkmark.circle.fill"},
                                  {State::unknown(), "questionmark.circle"},
                                  {State::empty(), "tray"},
                                  {State::foreign(), "exclamationmark.triangle.fill"}};
    std::vector<State> states;
    for (const Case& c : cases)
        states.push_back(c.state);
    listWith(states);
    QStringList expected{QStringLiteral("internaldrive")};
    for (const Case& c : cases)
        expected << QString::fromLatin1(c.symbol);
    EXPECT_EQ(symbols(), expected);
    for (const QString& symbol : expected)
        EXPECT_TRUE(views::Symbols::hasThemeIcon(symbol.toStdString()) ||
                    symbol == QStringLiteral("arrow.triangle.2.circlepath"))
            << symbol.toStdString();

    // Without a confirmed copy nothing is green; the sentences of unsettled states are orange.
    const auto noCopy = stateColours();
    // This stops the test if a row is missing, because the lines below index up to 7 without
    // another check.
    ASSERT_EQ(noCopy.size(), 8u);
    EXPECT_EQ(noCopy[0], grey);
    EXPECT_EQ(noCopy[4], grey);
    for (std::size_t i : {1u, 2u, 3u, 5u, 6u, 7u})
        EXPECT_EQ(noCopy[i], orange) << i;
    // The second argument is the number of confirmed copies. With 0 even a primary or current
    // location stays grey; further down 2 turns the primary green, and 1 is enough for a current
    // copy.
    EXPECT_EQ(LocationsSection::stateColour(State::Kind::primary, 0), grey);
    EXPECT_EQ(LocationsSection::stateColour(State::Kind::current, 0), grey);
    EXPECT_EQ(text("copyCount"), QString::fromStdString(CopyCount::sentence(0)));
    for (const QLabel* mark : all<QLabel>("locationSymbol"))
        EXPECT_NE(mark->property("colour").value<QColor>(), green);

    backedUpOnce();
    EXPECT_EQ(LocationsSection::stateColour(State::Kind::primary, 2), green);
    EXPECT_EQ(LocationsSection::stateColour(State::Kind::current, 1), green);
    // A confirmed copy elsewhere does not soften these six kinds: they stay orange with a count of
    // 2, so a problem in one location is not hidden by another that is well.
    for (auto kind : {State::Kind::behind, State::Kind::notReachable, State::Kind::failed,
                      State::Kind::unknown, State::Kind::empty, State::Kind::foreign})
        EXPECT_EQ(LocationsSection::stateColour(kind, 2), orange);
    // The primary and the current copy count.
    EXPECT_EQ(text("copyCount"), QString::fromStdString(CopyCount::sentence(2)));
    // The labels are looked up again after the change instead of reusing earlier pointers. Row 0
    // is the primary, row 4 the current copy and row 1 the one that is behind.
    const auto marks = all<QLabel>("locationSymbol");
    EXPECT_EQ(marks[0]->property("colour").value<QColor>(), green);
    EXPECT_EQ(marks[4]->property("colour").value<QColor>(), green);
    EXPECT_EQ(marks[1]->property("colour").value<QColor>(), orange);
    // Every row but the primary's can be removed; a line parts each from the next.
    EXPECT_EQ(all("removeLocationButton").size(), 7);
    EXPECT_EQ(all("locationDivider").size(), 7);
    picture(QStringLiteral("locations-every-state"));
    resize(300);
    picture(QStringLiteral("locations-every-state-narrow"));
}

TEST_F(LocationsSectionTest, ThePrimaryAloneHasNoDividerNoRemoveAndNoRepairEvenWithDamage) {
    // Damage alone is not enough for a repair to be offered. With only the primary in the list
    // there is no other location to take sound pieces from, so the repair block must stay away
    // although the flag is set before the section is built.
    model->maintenance().setDamageFound(true);
    section();
    EXPECT_EQ(all("locationEntry").size(), 1);
    EXPECT_TRUE(all("locationDivider").isEmpty());
    EXPECT_FALSE(find("removeLocationButton"));
    EXPECT_FALSE(find("repairBlock"));
    EXPECT_TRUE(showing("copyCount"));
}

TEST_F(LocationsSectionTest, WhileWorkRunsOnlyTheHeaderControlsWait) {
    section();
    listWith({State::current(), State::behind(1, 10)});
    model->maintenance().setDamageFound(true);
    // The flag is set by hand and no work is started, so the busy state lasts exactly until the
    // test clears it and the checks do not race a real job.
    model->locations().setIsWorking(true);
    settle();
    for (const char* name : {"checkAllButton", "updateAllButton", "addLocationMenu"})
        EXPECT_FALSE(find(name)->isEnabled()) << name;
    for (const auto* remove : all("removeLocationButton"))
        EXPECT_TRUE(remove->isEnabled());
    // One repair button for each of the two copies, the one that is behind included. The count is
    // asserted first because a loop over no buttons would pass without checking anything.
    ASSERT_EQ(all("repairButton").size(), 2);
    for (const auto* repair : all("repairButton"))
        EXPECT_TRUE(repair->isEnabled());
    model->locations().setIsWorking(false);
    settle();
    for (const char* name : {"checkAllButton", "updateAllButton", "addLocationMenu"})
        EXPECT_TRUE(find(name)->isEnabled()) << name;

    // The menu's folder item asks the window for a folder; the others set its sheet flags.
    auto* menu = find<QToolButton>("addLocationMenu")->menu();
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("A Folder or Drive..."),
                                  QStringLiteral("A Bucket (S3, B2, R2)..."),
                                  QStringLiteral("A Server (WebDAV, Nextcloud)..."),
                                  QStringLiteral("Another Computer...")}));
    // The actions are triggered one after another without opening the menu. That works in a single
    // loop because each only raises a request or a flag and none waits for an answer, so all four
    // results can be checked together afterwards.
    for (QAction* action : menu->actions())
        action->trigger();
    EXPECT_EQ(addLocationAsked, 1);
    EXPECT_TRUE(state.showingObjectStore);
    EXPECT_TRUE(state.showingServer);
    EXPECT_TRUE(state.serverAddress.empty());
    EXPECT_TRUE(state.showingAnotherComputer);

    // Remove acts at once, without asking.
    all<QPushButton>("removeLocationButton")[0]->click();
    settle();
    ASSERT_EQ(model->locations().locations().size(), 2u);
    EXPECT_EQ(model->locations().locations()[1].state, State::behind(1, 10));
}

TEST_F(LocationsSectionTest, TheNotesUnderTheListShowWhileTheModelHoldsThem) {
    section();
    // The location starts as a folder called "Photos archive" and is then given a bucket. It so
    // carries two names, which lets the checks below tell the title, made from bucket and prefix,
    // from the repair button, which keeps the path's last part.
    Location bucket = Location::folder("Photos archive");
    bucket.objectStore = S3Destination::Configuration{};
    bucket.objectStore->bucket = "ann-backups";
    bucket.objectStore->prefix = "laptop";
    bucket.objectStore->endpoint = "https://s3.example.com";
    bucket.state = State::current();
    bucket.objectLock = ObjectLock::compliance(30);
    Location synced = Location::folder(folder / "Dropbox/Backup");
    synced.state = State::current();
    synced.cloudNote = "The file-sync client has not finished uploading this copy.";
    // The whole list is replaced in one call, with the primary first. The bucket becomes index 1,
    // which the title check relies on, and the repair buttons follow in the same order.
    model->locations().setLocations({model->locations().locations().front(), bucket, synced});
    model->locations().setLastMessage("Added Backup.");
    model->setRemoteCopiesWaiting("Copies elsewhere wait for a network that costs nothing.");
    model->setCopyBehindNote("Backup has not been updated for 12 days.");
    model->maintenance().setDamageFound(true);
    model->maintenance().setRepairSummary("2 damaged pieces were found.");
    settle();
    EXPECT_EQ(text("locationsMessage"), QStringLiteral("Added Backup."));
    EXPECT_TRUE(showing("remoteCopiesWaiting"));
    EXPECT_TRUE(showing("copyBehindNote"));
    EXPECT_EQ(text("repairSummary"), QStringLiteral("2 damaged pieces were found."));
    EXPECT_EQ(find<QLabel>("copyBehindNoteText")->palette().color(QPalette::WindowText),
              views::attentionColour());
    EXPECT_EQ(find<QLabel>("locationCloudNote")->palette().color(QPalette::WindowText),
              views::attentionColour());
    ASSERT_TRUE(find("locationObjectLock"));
    EXPECT_EQ(text("locationObjectLock"), QString::fromStdString(*bucket.objectLock->sentence()));
    // The list names a location by its title, the repair buttons by its path's last part.
    EXPECT_EQ(texts("locationTitle")[1], QStringLiteral("ann-backups/laptop"));
    EXPECT_EQ(texts("repairButton"), (QStringList{QStringLiteral("See What Photos archive Can Fix"),
                                                  QStringLiteral("See What Backup Can Fix")}));
    picture(QStringLiteral("locations-notes"));
    resize(300);
    // The lock's sentence wraps rather than being cut.
    const auto* lock = find<QLabel>("locationObjectLock");
    // heightForWidth() is the height the wrapped text needs at the label's present width. A label
    // lower than that would cut off its last lines; a taller one is fine, hence "at least" and not
    // "equal".
    EXPECT_GE(lock->height(), lock->heightForWidth(lock->width()));
    picture(QStringLiteral("locations-notes-narrow"));
}

// Right after a copy is added, what the add says and the count under the list agree: a
// new backup with nothing in it had nothing to copy, and a backup that holds versions
// (here only another computer's, this one never having backed up into it) is in both
// places once the copy holds it all.
TEST_F(LocationsSectionTest, WhatAnAddSaysAndTheCountUnderTheListAgree) {
    section();
    // The wait covers the copying that an add sets off, and settle() then brings the widgets up to
    // date. A failed assertion in here leaves only the lambda and not the test, which is why each
    // call is followed by an assertion on the number of locations.
    const auto addCopy = [&](const std::string& copy) {
        model->addLocation(copy);
        ASSERT_TRUE(
            waitUntil([&] { return model->locations().running() == 0; }, std::chrono::seconds(60)));
        settle();
    };
    const std::string first = folder / "First copy";
    addCopy(first);
    ASSERT_EQ(model->locations().locations().size(), 2u) << text("locationsMessage").toStdString();
    EXPECT_EQ(text("locationsMessage"),
              QStringLiteral("There was nothing to copy yet: this backup holds no versions."));
    EXPECT_EQ(text("copyCount"), QString::fromStdString(CopyCount::sentence(0)));
    picture(QStringLiteral("locations-added-to-an-empty-backup"));

    // Another computer backs up into it; this one has not, so its schedule has no success.
    DeviceID::Bytes otherBytes{};
    // A device ID of its own is what makes the second repository count as another computer. It
    // opens the same folder with the same keys, so both write into one backup; the check on
    // ofThisComputer below confirms that the two are told apart.
    otherBytes.fill(0x42);
    const auto other =
        Repository::open(
            std::make_shared<LocalFolderDestination>(
                DestinationID(UUID::random()), DestinationKind::localFolder(), folder / "backup",
                std::nullopt, LocalFolderDestination::Preparation::preparing),
            model->repository()->keys(), DeviceID(otherBytes), "test", std::nullopt,
            Repository::Access::readWrite)
            .repository;
    fs::create_directories(source);
    std::ofstream(source + "/theirs.txt") << "another computer's file";
    RepositoryBackupTarget target(*other);
    BackupCoordinator(ReconciliationPolicy::standard, clock)
        .run(source, SnapshotSource::Kind::folder, target, "Desk", {});
    // What the scheduling loop does at each pass: the other computer's new head is read.
    model->followStoredHead();
    ASSERT_TRUE(waitUntil([&] { return model->summary().snapshots.size() == 1u; }));
    finish();
    // Both must hold for the last count to mean anything: the only version comes from the other
    // computer and this one has no success on record. The count of 3 then cannot come from this
    // computer's own schedule.
    ASSERT_FALSE(model->summary().snapshots.front().ofThisComputer);
    ASSERT_FALSE(model->timing().schedule().lastSuccess);

    // The first copy brought up to date, a second one added that already holds it all.
    model->updateLocations(true);
    ASSERT_TRUE(
        waitUntil([&] { return model->locations().running() == 0; }, std::chrono::seconds(60)));
    const std::string second = folder / "Second copy";
    fs::create_directories(second);
    // The folder is duplicated only once no location work is running, so the copy is of a finished
    // state. Because it already holds all there is, adding it must report that nothing was
    // missing, not that there was nothing to copy.
    fs::copy(folder / "backup", second, fs::copy_options::recursive);
    addCopy(second);
    ASSERT_EQ(model->locations().locations().size(), 3u) << text("locationsMessage").toStdString();
    EXPECT_EQ(text("locationsMessage"), QStringLiteral("That location already had everything."));
    // Three places hold the version: the open backup, the first copy after its update, and the
    // duplicated folder.
    EXPECT_EQ(text("copyCount"), QString::fromStdString(CopyCount::sentence(3)));
    picture(QStringLiteral("locations-added-holding-another-computers-backup"));
}

// Damage two packs of the open backup, then mend them from a copy in another folder
// through the buttons: the plan first, then the repair, after which each pack is the
// copy's again.
TEST_F(LocationsSectionTest, RepairingThroughTheButtonRestoresDamagedPacksFromTheCopy) {
    backUp({{"a.txt", "first " + std::string(3000, 'a')}});
    backUp({{"b.txt", "second " + std::string(3000, 'b')}});
    const std::string copy = folder / "Copy";
    fs::create_directories(copy);
    // The copy is made after both backups and before the damage, so it holds a sound version of
    // each pack. Adding it later would leave nothing good to repair from.
    model->addLocation(copy);
    ASSERT_TRUE(
        waitUntil([&] { return model->locations().running() == 0; }, std::chrono::seconds(60)));
    ASSERT_EQ(model->locations().locations().size(), 2u)
        << model->locations().lastMessage().value_or("");
    section();

    std::vector<std::string> packs;
    for (const auto& entry : fs::recursive_directory_iterator(folder / "backup/packs"))
        if (entry.is_regular_file()) packs.push_back(entry.path().string());
    // Directory iteration has no fixed order. Sorting makes the pack chosen below, the first by
    // path, the same whatever order the file system returns.
    std::sort(packs.begin(), packs.end());
    ASSERT_GE(packs.size(), 2u);
    const std::string damaged = packs.front();
    // Cutting off the backup folder's own path leaves the part both places share, starting with
    // its slash: "/packs/..." is appended to the copy's path. The equality check that follows
    // proves that the later difference comes from the damage alone.
    const std::string copied = copy + damaged.substr(std::string(folder / "backup").size());
    ASSERT_EQ(contentOf(damaged), contentOf(copied));
    {
        // Opening for both reading and writing keeps the existing contents; writing alone would
        // empty the file. Two bytes are overwritten in place at offsets 40 and 41, and the block
        // closes the file so that they are on disk before it is read again.
        std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(40);
        file.put('\x5a');
        file.put('\xa5');
    }
    ASSERT_NE(contentOf(damaged), contentOf(copied));
    // Changing the bytes does not tell the model anything. The deep check has to run and find the
    // damage first, since the repair button appears only once damageFound() is set.
    model->maintenance().verify(Verification::Depth::deep(),
                                model::Maintenance::VerificationStart::byPerson);
    finish();
    ASSERT_TRUE(model->maintenance().damageFound());
    settle();

    // One button serves both steps, and its words say which comes next. The first click only works
    // out a plan and the second carries it out, so the words are asserted before each click to be
    // sure which step it sets off.
    ASSERT_EQ(texts("repairButton"), QStringList{QStringLiteral("See What Copy Can Fix")});
    click("repairButton");
    finish();
    settle();
    ASSERT_TRUE(model->maintenance().repairPlan());
    ASSERT_EQ(texts("repairButton"), QStringList{QStringLiteral("Repair from Copy")});
    picture(QStringLiteral("locations-repair"));
    click("repairButton");
    finish();
    settle();
    EXPECT_FALSE(model->maintenance().damageFound());
    EXPECT_EQ(contentOf(damaged), contentOf(copied));
    EXPECT_FALSE(find("repairBlock"));
}

}  // namespace
}  // namespace tandrel::testing::locationsSectionTests
