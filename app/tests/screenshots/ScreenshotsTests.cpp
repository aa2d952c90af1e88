// The documentation screenshot run: the blank check, the rendering into PNG files, the
// summary and identical-picture check, the sample backup the scenes show, and the
// whole run as the program does it, in a home of its own.
#include "app/screenshots/ImageCheck.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/screenshots/ScreenshotRender.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "app/ui/widgets/RedrawnColumn.hpp"
#include "app/ui/widgets/Settling.hpp"
#include "platform/files/PrivateMounts.hpp"
#include "platform/testing/BuildPaths.hpp"
#include "platform/testing/ScopedEnvironment.hpp"
#include "platform/testing/TemporaryFolder.hpp"
#include "repository/browse/SnapshotBrowser.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QProcess>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandrel::screenshotsTests {
namespace {

namespace fs = std::filesystem;

// Whether this system lets a process make mounts of its own, as the run does to show
// its sample home at /home/odo; asked in a child, which may enter them alone.
bool privateMountsAllowed() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(PrivateMounts::enter() ? 0 : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}
using screenshots::ImageCheck;
using screenshots::ScreenshotError;

void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture of `colours` vertical stripes, each a colour of its own.
QImage stripes(int colours, int width = 90, int height = 90) {
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int x = 0; x < width; ++x) {
        const int stripe = x * colours / width;
        const QRgb colour = qRgba(stripe * 20, 255 - stripe * 20, 7, 255);
        for (int y = 0; y < height; ++y)
            picture.setPixel(x, y, colour);
    }
    return picture;
}

TEST(ScreenshotBlankCheck, morethanEightColoursPassAndFewerAreRefusedByName) {
    struct Case {
        QImage picture;
        bool passes;
    };
    QImage alphaOnly(80, 80, QImage::Format_ARGB32);
    for (int x = 0; x < 80; ++x)
        for (int y = 0; y < 80; ++y)
            alphaOnly.setPixel(x, y, qRgba(10, 20, 30, x * 3));
    const std::vector<Case> cases{
        {stripes(1), false},
        {stripes(8), false},
        {stripes(9), true},
        // Colours that differ in alpha alone are one colour.
        {alphaOnly, false},
        {QImage(), false},
        // Sampled every 400 / 64 = 6 pixels: stripes narrower than that hide.
        {stripes(9, 400, 400), true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].passes) {
            EXPECT_NO_THROW(screenshots::refuseIfBlank(cases[i].picture, "case.png")) << i;
            continue;
        }
        try {
            screenshots::refuseIfBlank(cases[i].picture, "case.png");
            ADD_FAILURE() << "case " << i << " passed";
        } catch (const ScreenshotError& error) {
            EXPECT_EQ(error.name(), "case.png");
            EXPECT_TRUE(std::string(error.what())
                            .starts_with("case.png came out blank: the whole image is one flat "
                                         "color, so the view drew "
                                         "nothing. "));
        }
    }
}

TEST(ScreenshotRendering, aViewWithTextIsWrittenAndAnEmptyOneIsRefusedUnwritten) {
    TemporaryFolder folder;
    const fs::path written = fs::path(folder.path()) / "text.png";
    writeFile(written, "an older picture");
    screenshots::render(std::make_unique<QLabel>(QStringLiteral("Your files are safe")), written,
                        200, 80);
    const QImage picture(QString::fromStdString(written.string()));
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(200, 80) * qRound(picture.devicePixelRatio()));

    const fs::path blank = fs::path(folder.path()) / "blank.png";
    EXPECT_THROW(screenshots::render(std::make_unique<QWidget>(), blank, 200, 80), ScreenshotError);
    EXPECT_FALSE(fs::exists(blank));
}

// A column that draws its text only once asked to redraw, as a sheet does when a
// model's result arrives.
std::unique_ptr<views::RedrawnColumn> columnDrawnLater(const QString& text, bool& arrived) {
    auto column = std::make_unique<views::RedrawnColumn>(0, [&arrived, text](QVBoxLayout* inner) {
        if (arrived) inner->addWidget(new QLabel(text));
    });
    column->drawNow();
    return column;
}

// A view that is ready only once it has been asked a number of times, however long
// that takes, and draws its text then.
class ReadyWhenAsked final : public QLabel, public views::Settling {
public:
    explicit ReadyWhenAsked(int asks) : asksLeft_(asks) {}
    bool isSettled() const override {
        if (asksLeft_ > 0 && --asksLeft_ == 0)
            const_cast<ReadyWhenAsked*>(this)->setText(QStringLiteral("Ready at last"));
        return asksLeft_ == 0;
    }

private:
    mutable int asksLeft_;
};

TEST(ScreenshotRendering, waitsForItsScenesWorkAndViewsHoweverLongTheyTake) {
    TemporaryFolder folder;
    // Work that ends only after being looked at many times, and whose result then
    // queues the view's redraw, as an errand's does.
    bool arrived = false;
    auto column = columnDrawnLater(QStringLiteral("The key files arrived"), arrived);
    views::RedrawnColumn& shown = *column;
    int looks = 0;
    const screenshots::SceneWork errand{[&] {
        if (++looks < 60) return false;
        if (!arrived) {
            arrived = true;
            shown.redraw();
        }
        return true;
    }};
    const fs::path fromWork = fs::path(folder.path()) / "work.png";
    screenshots::render(std::move(column), fromWork, 240, 60, {}, errand);
    EXPECT_TRUE(fs::exists(fromWork));

    const fs::path fromView = fs::path(folder.path()) / "view.png";
    screenshots::render(std::make_unique<ReadyWhenAsked>(60), fromView, 240, 60);
    EXPECT_TRUE(fs::exists(fromView));

    // Work that never ends fails the picture with a sentence, and nothing is written.
    const fs::path never = fs::path(folder.path()) / "never.png";
    try {
        screenshots::render(std::make_unique<QLabel>(QStringLiteral("Still working")), never, 240,
                            60, {}, {[] { return false; }, std::chrono::milliseconds(200)});
        ADD_FAILURE() << "a scene whose work never ended was drawn";
    } catch (const ScreenshotError&) {
        ADD_FAILURE() << "a scene whose work never ended was judged blank";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "The picture never.png was not drawn: after 1 second the work it shows had "
                     "not ended.");
    }
    EXPECT_FALSE(fs::exists(never));
}

TEST(ScreenshotImageCheck, countsPngNamesAndPairsEqualBytesWithTheFirstName) {
    TemporaryFolder folder;
    const fs::path out = folder.path();
    EXPECT_EQ(ImageCheck::of(out).summaryLine("/o"), "qvshot: wrote 0 screenshots to /o");
    EXPECT_TRUE(ImageCheck::of(out / "missing").names.empty());

    writeFile(out / "c.png", "same");
    writeFile(out / "a.png", "same");
    writeFile(out / "b.png", "same");
    writeFile(out / "d.png", "other");
    writeFile(out / "E.PNG", "same");  // not a picture name: neither counted nor compared
    writeFile(out / "notes.txt", "same");
    fs::create_directories(out / "folder.png");  // counted, but cannot be read

    const ImageCheck check = ImageCheck::of(out);
    EXPECT_EQ(check.names,
              (std::vector<std::string>{"a.png", "b.png", "c.png", "d.png", "folder.png"}));
    EXPECT_EQ(check.summaryLine("/o"), "qvshot: wrote 5 screenshots to /o");
    EXPECT_EQ(check.identicalLine(),
              "qvshot: identical images, so one of each pair shows nothing: a.png and b.png, "
              "a.png and c.png");
}

// Scratch settings for the run's models in this process: never the person's.
class SampleBackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(folder.path()) / "work");
        fs::create_directories(fs::path(folder.path()) / "out");
    }
    TemporaryFolder folder;
    const testing::ScopedEnvironment settings{"XDG_CONFIG_HOME",
                                              (fs::path(folder.path()) / "settings").string()};
};

TEST_F(SampleBackupTest, holdsTwoDifferentBackupsThatRestore) {
    screenshots::SceneRun run(fs::path(folder.path()) / "out", fs::path(folder.path()) / "work");
    run.welcomeScenes();
    run.sampleBackupScenes();
    model::ProtectionModel& model = *run.mainModel();
    ASSERT_EQ(model.phase().kind(), model::Phase::Kind::open);
    const auto snapshots = model.summary().snapshots;
    ASSERT_EQ(snapshots.size(), 2u);

    // Each backup's files by name under the work folder, with their content signatures.
    const SnapshotBrowser browser(*model.repository());
    auto files = [&](const SnapshotID& id) {
        std::map<std::string, std::string> named;
        for (const auto& [path, signature] : browser.listing(id, 100).files)
            named[fs::path(path).filename().string()] = signature;
        return named;
    };
    const auto older = files(snapshots[0].id);
    const auto newer = files(snapshots[1].id);
    EXPECT_TRUE(older.contains("Invoice.txt"));
    EXPECT_FALSE(newer.contains("Invoice.txt"));
    ASSERT_TRUE(older.contains("Letter.txt") && newer.contains("Letter.txt"));
    EXPECT_NE(older.at("Letter.txt"), newer.at("Letter.txt"));
    EXPECT_EQ(newer.size(), 4u);  // the letter, the notes, the budget and the holiday

    bool verified = false;
    model.maintenance().verify(Verification::Depth::deep(),
                               model::Maintenance::VerificationStart::byPerson,
                               [&] { verified = true; });
    ASSERT_TRUE(testing::waitUntil([&] { return verified; }, std::chrono::seconds(120)));
    EXPECT_FALSE(model.maintenance().damageFound());

    const fs::path restored = fs::path(folder.path()) / "restored";
    fs::create_directories(restored);
    model.restoring().restore(snapshots[0].id, restored.string());
    ASSERT_TRUE(
        testing::waitUntil([&] { return model.errandsRunning() == 0; }, std::chrono::seconds(120)));
    bool foundInvoice = false;
    for (const auto& entry : fs::recursive_directory_iterator(restored))
        if (entry.path().filename() == "Invoice.txt")
            foundInvoice = readFile(entry.path()) == "the invoice for the roof";
    EXPECT_TRUE(foundInvoice);
    // The copy location holds the backup too.
    EXPECT_EQ(model.locations().locations().size(), 2u);
}

// The run's models share its scratch settings, where update checks are off: a window
// that starts them checks nothing.
TEST_F(SampleBackupTest, itsModelsNeverCheckForUpdates) {
    screenshots::SceneRun run(fs::path(folder.path()) / "out", fs::path(folder.path()) / "work");
    run.welcomeScenes();
    run.sampleBackupScenes();
    model::ProtectionModel& model = *run.mainModel();
    ASSERT_FALSE(model.showingOnboarding());
    model.startUpdateChecks();
    EXPECT_EQ(model.updater().lastChecked(), std::nullopt);
}

// The receiving scenes run a real transfer server on loopback: each of the four
// pictures shows something the others do not, and once they are drawn the server is gone
// and its port refuses a connection.
TEST_F(SampleBackupTest, theReceivingScenesDifferAndLeaveNothingListening) {
    screenshots::SceneRun run(fs::path(folder.path()) / "out", fs::path(folder.path()) / "work");
    run.welcomeScenes();
    run.sampleBackupScenes();
    run.mainWindowScenes();
    EXPECT_FALSE(run.receivingPort());
    run.mainWindowScenesTwo();
    const auto port = run.receivingPort();
    ASSERT_TRUE(port) << "the receiving scenes never listened";

    const std::vector<std::string> names{"iphone-pairing.png", "iphone-pairing-refused.png",
                                         "iphone-received.png", "mac-received.png"};
    std::vector<QImage> pictures;
    for (const auto& name : names) {
        pictures.emplace_back(
            QString::fromStdString((fs::path(folder.path()) / "out" / name).string()));
        ASSERT_FALSE(pictures.back().isNull()) << name;
    }
    for (std::size_t a = 0; a < pictures.size(); ++a)
        for (std::size_t b = a + 1; b < pictures.size(); ++b)
            EXPECT_NE(pictures[a], pictures[b]) << names[a] << " and " << names[b];

    const model::PhoneReceiving& phones = run.mainModel()->phones();
    EXPECT_FALSE(phones.hasServer());
    EXPECT_FALSE(phones.isListening());
    EXPECT_EQ(phones.code(), std::nullopt);
    EXPECT_EQ(phones.codeIssuedAt(), std::nullopt);
    ASSERT_EQ(phones.phones().size(), 1u);
    EXPECT_EQ(phones.phones()[0].kind, PairingDesk::Device::Kind::mac);

    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int why = errno;
    ::close(probe);
    EXPECT_EQ(connected, -1);
    EXPECT_EQ(why, ECONNREFUSED);
}

// The pictures this run draws, with their sizes in points.
const std::map<std::string, QSize> expectedPictures{
    {"welcome.png", {620, 652}},
    {"welcome-measure.png", {620, 1200}},
    {"welcome-phone-readable.png", {620, 652}},
    {"welcome-same-disk.png", {620, 652}},
    {"recovery-key.png", {620, 700}},
    {"first-run.png", {760, 620}},
    {"sidebar.png", {260, 420}},
    {"misplaced-copy.png", {760, 420}},
    {"misplaced-disk-image.png", {760, 420}},
    {"protection.png", {760, 900}},
    {"left-out.png", {760, 900}},
    {"phone-backup-stale.png", {760, 900}},
    {"copies-waiting.png", {760, 900}},
    {"copy-fell-behind.png", {760, 900}},
    {"copies-remote.png", {760, 900}},
    {"restore-pane.png", {760, 900}},
    {"history-pane.png", {760, 900}},
    {"retention-size.png", {520, 420}},
    {"iphone-pairing.png", {760, 900}},
    {"iphone-pairing-refused.png", {760, 900}},
    {"iphone-received.png", {760, 900}},
    {"mac-received.png", {760, 900}},
    {"whole-mac.png", {760, 1000}},
    {"update-ready.png", {760, 700}},
    {"welcome-returning.png", {620, 520}},
    {"key-wanted.png", {620, 520}},
    {"open-from-bucket.png", {620, 520}},
    {"failing.png", {760, 800}},
    {"overdue.png", {760, 800}},
    {"overdue-560.png", {520, 800}},
    {"overdue-narrow.png", {300, 1000}},
    {"login-off.png", {520, 340}},
    {"login-waiting.png", {520, 340}},
    {"login-enabled.png", {520, 340}},
    {"misplaced-settings.png", {520, 340}},
    {"old-versions.png", {760, 1000}},
    {"backing-up.png", {760, 420}},
    {"browse.png", {560, 520}},
    {"browse-files.png", {560, 520}},
    {"look-text.png", {660, 560}},
    {"look-cannot.png", {660, 560}},
    {"search.png", {620, 520}},
    {"search-nothing.png", {620, 520}},
    {"anomaly.png", {760, 560}},
    {"recovery.png", {620, 1080}},
    {"object-store.png", {560, 640}},
    {"object-store-open.png", {560, 640}},
    {"another-mac-looking.png", {500, 400}},
    {"another-mac-found.png", {500, 460}},
    {"another-mac-chosen.png", {500, 460}},
    {"object-store-webdav.png", {560, 560}},
    {"object-store-webdav-refused.png", {560, 620}},
    {"empty-source.png", {760, 560}},
    {"drive-trouble.png", {760, 520}},
    {"many-warnings.png", {760, 900}},
    {"menubar.png", {260, 190}},
    {"menubar-trouble.png", {260, 190}},
    {"menubar-closed.png", {260, 120}},
    {"settings-no-backup.png", {520, 340}},
    {"key-check.png", {520, 240}},
    {"key-replacement.png", {520, 420}},
    {"diagnostics.png", {560, 460}},
    {"compare.png", {560, 500}},
    {"onboarding.png", {560, 420}},
    {"onboarding-2.png", {560, 420}},
    {"onboarding-3.png", {560, 420}},
    {"widget-small-fine.png", {158, 158}},
    {"widget-medium-fine.png", {338, 158}},
    {"widget-small-trouble.png", {158, 158}},
    {"widget-medium-trouble.png", {338, 158}},
    {"widget-small-stale.png", {158, 158}},
    {"widget-medium-stale.png", {338, 158}},
};

// The program itself, with --screenshots, in a home of its own that holds a settings
// file, a crash note and folders of the person's, and a work folder of theirs with a file
// in it.
class ScreenshotRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(home() / ".config/tandrel/settings.json", "{\"mine\": true}\n");
        writeFile(home() / ".local/share/tandrel/last-crash.txt", "the person's crash note");
        writeFile(home() / "Pictures/holiday.jpg", "a picture");
        writeFile(home() / "Music/song.ogg", "a song");
        writeFile(work() / "mine.txt", "kept");
    }

    fs::path home() const { return fs::path(folder.path()) / "home"; }
    fs::path work() const { return fs::path(folder.path()) / "work"; }
    fs::path out() const { return fs::path(folder.path()) / "out"; }
    fs::path textLog() const { return fs::path(folder.path()) / "texts.tsv"; }

    // Each picture's drawn text, as the run logged it.
    std::map<std::string, std::vector<std::string>> drawnTexts() const {
        std::map<std::string, std::vector<std::string>> texts;
        std::ifstream log(textLog());
        for (std::string line; std::getline(log, line);) {
            const std::size_t tab = line.find('\t');
            if (tab != std::string::npos)
                texts[line.substr(0, tab)].push_back(line.substr(tab + 1));
        }
        return texts;
    }

    struct Outcome {
        int status = -1;
        std::string out;
        std::string err;
    };
    // `workSetting` replaces QVSHOT_WORK's value, the work folder by default.
    Outcome run(const QString& scale, const QStringList& arguments,
                std::optional<QString> workSetting = std::nullopt) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "QVSHOT_WORK"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home().string()));
        env.insert(QStringLiteral("QVSHOT_WORK"),
                   workSetting.value_or(QString::fromStdString(work().string())));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
        env.insert(QStringLiteral("QVSHOT_TEXTS"), QString::fromStdString(textLog().string()));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(testing::noBus));
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), QString::fromLatin1(testing::noBus));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QString::fromUtf8(TANDREL_PROGRAM), arguments);
        // Bounded only against a hang: on two busy cores a run takes minutes.
        if (!program.waitForFinished(20 * 60'000)) return {};
        return {program.exitCode(), program.readAllStandardOutput().toStdString(),
                program.readAllStandardError().toStdString()};
    }
    QStringList into(const fs::path& folder) const {
        return {QStringLiteral("--screenshots"), QString::fromStdString(folder.string())};
    }

    // Every expected picture at points × scale, and no two alike.
    void expectPictures(int scale, const std::set<std::string>& extra = {}) const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out()))
            names.insert(entry.path().filename().string());
        std::set<std::string> expected = extra;
        for (const auto& [name, size] : expectedPictures)
            expected.insert(name);
        EXPECT_EQ(names, expected);
        std::set<QByteArray> sums;
        for (const auto& [name, size] : expectedPictures) {
            const QString path = QString::fromStdString((out() / name).string());
            // The size as the file's header gives it: decoding every picture in full
            // would cost more than the check.
            EXPECT_EQ(QImageReader(path).size(), size * scale) << name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
            EXPECT_TRUE(
                sums.insert(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256))
                    .second)
                << name;
        }
    }

    TemporaryFolder folder;
};

TEST_F(ScreenshotRunTest, drawsEveryPictureAndLeavesThePersonsFilesAlone) {
    const Outcome outcome = run(QStringLiteral("1"), into(out()));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "qvshot: wrote " + std::to_string(expectedPictures.size()) +
                               " screenshots to " + out().string() + "\n");
    EXPECT_EQ(outcome.err, "");
    expectPictures(1);

    // The welcome window shows the application's own icon, found wherever the run
    // starts: its outline's dark blue is nowhere in the shield symbol drawn without it.
    const QImage welcome(QString::fromStdString((out() / "welcome.png").string()));
    ASSERT_FALSE(welcome.isNull());
    int outline = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < welcome.width(); ++x) {
            const QColor pixel = welcome.pixelColor(x, y);
            outline += std::abs(pixel.red() - 0x16) + std::abs(pixel.green() - 0x46) +
                                   std::abs(pixel.blue() - 0x7d) <
                               24
                           ? 1
                           : 0;
        }
    EXPECT_GT(outline, 40);

    // Every picture's text shows a Linux person's places and things: none names the
    // run's scratch folders, the temporary folder or the home of whoever ran it, nor a
    // computer or a computer-only document, and the sample folders show in the sample person's
    // home. Where the system allows no mounts of the run's own, the run shows its scratch home
    // where it is, and only the names are checked.
    const bool sampleHomeShown = privateMountsAllowed();
    if (!sampleHomeShown)
        std::cout << "This system allows no private mounts: the pictures' places are not "
                     "checked.\n";
    const auto texts = drawnTexts();
    EXPECT_EQ(texts.size(), expectedPictures.size());
    std::vector<std::string> untrue{"iMac", "MacBook", "macbook", ".numbers"};
    if (sampleHomeShown)
        untrue.insert(untrue.end(), {folder.path(), "qvshot-", "/tmp/", home().string()});
    bool showsSampleHome = false;
    for (const auto& [picture, lines] : texts)
        for (const std::string& text : lines) {
            for (const std::string& word : untrue)
                EXPECT_EQ(text.find(word), std::string::npos) << picture << ": " << text;
            showsSampleHome = showsSampleHome || text.find("/home/odo/Documents") == 0;
        }
    EXPECT_EQ(showsSampleHome, sampleHomeShown);
    // The welcome window offers the sample home's folders, not the person's own.
    for (const std::string& text : texts.at("welcome.png"))
        for (const char* mine : {"Pictures", "Music"})
            EXPECT_EQ(text.find(mine), std::string::npos) << text;

    // Only the run's own folder went: the person's work folder, settings and crash
    // note are as they were.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});
    EXPECT_EQ(readFile(home() / ".config/tandrel/settings.json"), "{\"mine\": true}\n");
    EXPECT_EQ(readFile(home() / ".local/share/tandrel/last-crash.txt"), "the person's crash note");
}

TEST_F(ScreenshotRunTest, identicalPicturesFailTheRunAndKeepItsWorkFolder) {
    writeFile(out() / "a-seed.png", "seed");
    writeFile(out() / "b-seed.png", "seed");
    const Outcome outcome = run(QStringLiteral("2"), into(out()));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "qvshot: wrote " + std::to_string(expectedPictures.size() + 2) +
                               " screenshots to " + out().string() + "\n");
    EXPECT_EQ(outcome.err,
              "qvshot: identical images, so one of each pair shows nothing: a-seed.png and "
              "b-seed.png\n");
    expectPictures(2, {"a-seed.png", "b-seed.png"});
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(work()))
        kept += entry.path().filename().string().starts_with("qvshot-");
    EXPECT_EQ(kept, 1u);
}

TEST_F(ScreenshotRunTest, refusesWhatItCannotUseBeforeMakingAnything) {
    // A file where the output folder should go.
    writeFile(fs::path(folder.path()) / "taken", "a file");
    Outcome outcome = run(QStringLiteral("1"), into(fs::path(folder.path()) / "taken" / "out"));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("qvshot: The folder ")) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1);
    EXPECT_EQ(outcome.out, "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"mine.txt"});

    // An empty work setting names no folder: refused, nothing drawn.
    outcome = run(QStringLiteral("1"), into(out()), QString());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(outcome.err.starts_with("qvshot: QVSHOT_WORK is set but empty")) << outcome.err;
    EXPECT_FALSE(fs::exists(out()));
}

}  // namespace
}  // namespace tandrel::screenshotsTests
