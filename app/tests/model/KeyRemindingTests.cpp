// The recovery-key question, the replacement key and the list of key files of the open
// backup, on a real repository.

#include "app/model/central/ModelDates.hpp"
#include "app/model/keys/Keys.hpp"
#include "app/tests/support/BackupsFixture.hpp"
#include "core/model/SettingsJSON.hpp"
#include "repository/Repository.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tandrel::keyRemindingTests {
namespace {

using model::Phase;
using testing::BackupsTest;

constexpr double day = 86'400;

class KeyRemindingTest : public BackupsTest {
protected:
    // A backup made at the fixture's clock time, then opened `daysLater`.
    void makeAndOpen(double daysLater, const std::string& passphrase = {}) {
        made = create(folder / "backup", passphrase);
        created = clock.now();
        reopenAfter(daysLater);
    }
    void reopenAfter(double days) {
        clock.set(Date(created.timeIntervalSinceReferenceDate + days * day));
        model = quietModel();
        openFolder(folder / "backup", made.recoveryKey);
        ASSERT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
    }

    model::NewBackup made;
    Date created;
};

TEST_F(KeyRemindingTest, AnOldBackupIsAskedAboutOnceAndAYoungOneNever) {
    makeAndOpen(29);
    EXPECT_FALSE(model->keys().askingAboutKey());

    reopenAfter(200);
    EXPECT_TRUE(model->keys().askingAboutKey());
    EXPECT_EQ(model->keys().keyReminder().lastAsked, clock.now());
    // Opening again at once does not ask again.
    reopenAfter(200);
    EXPECT_FALSE(model->keys().askingAboutKey());
    // Half a year after the question, it comes again.
    reopenAfter(200 + 182);
    EXPECT_TRUE(model->keys().askingAboutKey());

    model->keys().confirmHasKey();
    EXPECT_FALSE(model->keys().askingAboutKey());
    EXPECT_EQ(model->keys().keyReminder().lastConfirmed, clock.now());
    reopenAfter(200 + 182 + 100);
    EXPECT_FALSE(model->keys().askingAboutKey());
}

TEST_F(KeyRemindingTest, ADeclineSilencesTheQuestionAndAnUnreadableRecordStartsAfresh) {
    makeAndOpen(0);
    const std::string key = "keyReminder." + model->summary().repositoryID;
    defaults.set(key, JSON("garbage"));
    EXPECT_EQ(model->keys().keyReminder(), KeyReminder{});
    model->keys().setKeyReminder(model->keys().keyReminder().declined());
    EXPECT_EQ(defaults.value(key),
              SettingsJSON::encoding().encode(KeyReminder{std::nullopt, std::nullopt, true}));
    reopenAfter(400);
    EXPECT_FALSE(model->keys().askingAboutKey());
}

TEST_F(KeyRemindingTest, AReplacementKeyIsShownOnceAndListedNewestFirst) {
    makeAndOpen(200);
    ASSERT_TRUE(model->keys().askingAboutKey());
    model->keys().makeReplacementKey();
    finish();
    ASSERT_TRUE(model->keys().replacementKey());
    EXPECT_EQ(model->keys().replacementKey()->size(), 53u);
    // Still asking, so the sheet can show the new key; the reminder counts as confirmed.
    EXPECT_TRUE(model->keys().askingAboutKey());
    EXPECT_EQ(model->keys().keyReminder().lastConfirmed, clock.now());

    model->keys().loadKeyFiles();
    finish();
    const auto files = model->keys().keyFiles();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_GT(files[0].createdAt, files[1].createdAt);
    EXPECT_EQ(files[0].hint->rfind("made ", 0), 0u) << *files[0].hint;
    EXPECT_EQ(files[1].hint, "Ann's Laptop");

    // The replacement opens the backup.
    const std::string replacement = *model->keys().replacementKey();
    model = quietModel();
    openFolder(folder / "backup", replacement);
    EXPECT_EQ(model->phase().kind(), Phase::Kind::open) << failure();
}

TEST_F(KeyRemindingTest, TheLastPortableKeyCannotBeRemoved) {
    makeAndOpen(0);
    model->keys().loadKeyFiles();
    finish();
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    const KeyFile only = model->keys().keyFiles().front();
    model->keys().removeKey(only);
    finish();
    EXPECT_EQ(model->keys().keyRemovalProblem(),
              "That is the last key that would still work if this computer stopped working, so "
              "it cannot be removed.");
    EXPECT_EQ(model->keys().keyFiles().size(), 1u);

    // With a second recovery key, either can go.
    model->keys().makeReplacementKey();
    finish();
    model->keys().removeKey(only);
    finish();
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    ASSERT_EQ(model->keys().keyFiles().size(), 1u);
    EXPECT_NE(model->keys().keyFiles().front().keyID, only.keyID);
}

TEST_F(KeyRemindingTest, TheKeyTheKeyringOpensWithIsNeverRemovedAndAReplacementTakesItsPlace) {
    // Made with a passphrase too, so the recovery key's file is not the last portable one.
    makeAndOpen(0, "correct horse battery");
    const std::string id = model->summary().repositoryID;
    ASSERT_EQ(secrets.secret(id), made.recoveryKey);
    model->keys().loadKeyFiles();
    finish();
    ASSERT_EQ(model->keys().keyFiles().size(), 2u);
    const auto fileOf = [&](KeyFile::Method method) {
        for (const auto& file : model->keys().keyFiles())
            if (file.method == method) return file;
        ADD_FAILURE() << "no such key file";
        return KeyFile{};
    };
    const KeyFile kept = fileOf(KeyFile::Method::recoveryKey);
    // Removing it would leave this computer's keyring with a key that opens nothing.
    model->keys().removeKey(kept);
    finish();
    EXPECT_EQ(model->keys().keyRemovalProblem(),
              "That is the key this computer's keyring opens this backup with, so it cannot be "
              "removed.");
    EXPECT_EQ(model->keys().keyFiles().size(), 2u);

    // A replacement is kept in the keyring before it shows; then the old file may go.
    model->keys().makeReplacementKey();
    finish();
    ASSERT_TRUE(model->keys().replacementKey());
    EXPECT_EQ(secrets.secret(id), *model->keys().replacementKey());
    model->keys().removeKey(kept);
    finish();
    EXPECT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
    EXPECT_TRUE(model->keys().removedKeyFile());
    model->keys().endKeyCheck();
    EXPECT_FALSE(model->keys().removedKeyFile());

    // Where the person chose not to keep a key here, none is kept for a replacement.
    secrets.forget(id);
    model->keys().makeReplacementKey();
    finish();
    ASSERT_TRUE(model->keys().replacementKey());
    EXPECT_EQ(secrets.secret(id), std::nullopt);
}

TEST_F(KeyRemindingTest, EachKeySaysWhatItIsAndItsRemovalWhatStopsWorking) {
    makeAndOpen(200, "correct horse battery");
    const std::string id = model->summary().repositoryID;
    const auto names = [&] {
        model->keys().loadKeyFiles();
        finish();
        std::vector<std::string> found;
        for (const auto& file : model->keys().keyFiles())
            found.push_back(model->keys().describe(file).name);
        return found;
    };
    const auto fileOf = [&](KeyFile::Method method, std::size_t skipping = 0) {
        for (const auto& file : model->keys().keyFiles())
            if (file.method == method && skipping-- == 0) return file;
        ADD_FAILURE() << "no such key file";
        return KeyFile{};
    };
    // Made with a passphrase: the passphrase, and the recovery key by when it was made,
    // never by its note (the computer's name, which reads as that computer's own key).
    const std::string first = "Recovery key made " + model::mediumDateShortTime(created);
    auto listed = names();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{first, "The passphrase"}));
    EXPECT_EQ(model->keys().describe(fileOf(KeyFile::Method::passphrase)).opens,
              "Opens this backup when you type the passphrase.");

    // After "I Cannot Find It": the new key, newest first, says it is the one shown.
    model->keys().makeReplacementKey();
    finish();
    listed = names();
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "The new recovery key, made " +
                             model::mediumDateShortTime(model->keys().keyFiles()[0].createdAt));
    const KeyFile passphrase = fileOf(KeyFile::Method::passphrase);
    const KeyFile lost = fileOf(KeyFile::Method::recoveryKey, 1);
    EXPECT_EQ(model->keys().describe(lost).name, first);

    // The lost key's removal says what stops working; the passphrase's says which keys
    // can still be typed: the one on the screen, and the earlier one the list shows.
    EXPECT_EQ(model->keys().removalQuestion(passphrase), "Remove “The passphrase”?");
    EXPECT_EQ(model->keys().removalWarning(passphrase),
              "The passphrase will no longer open this backup, on this computer or any other. "
              "After this, two recovery keys open this backup when typed: the new one shown "
              "above and the earlier one listed here. If the earlier one is the key you cannot "
              "find, the new one is the only way in you can type: write it down before you "
              "remove this.");
    EXPECT_EQ(model->keys().removalWarning(lost),
              "This recovery key will no longer open this backup, on this computer or any "
              "other. Whoever holds only this key will no longer be able to open it.");

    // Removed, the passphrase is gone from the list, no longer opens the backup, and the
    // form that asks for the key no longer offers it.
    model->keys().removeKey(passphrase);
    finish();
    listed = names();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1], first);
    model->keys().endKeyCheck();
    EXPECT_EQ(model->keys().removalWarning(lost),
              "This recovery key will no longer open this backup, on this computer or any "
              "other. Whoever holds only this key will no longer be able to open it.");

    model = quietModel();
    openFolder(folder / "backup", "correct horse battery");
    EXPECT_EQ(model->phase().kind(), Phase::Kind::failed);
    secrets.forget(id);
    model = quietModel();
    model->openRemembered(remembered.all().front());
    finish();
    EXPECT_EQ(model->keyWantedFor(), "backup");
    EXPECT_EQ(model->keyWantedHasPassphrase(), false);
}

// The confirmation of a removal, for each set of keys the list can show while a new key
// is on the screen: it never calls the new key the only one that can be typed while the
// list shows another that opens the backup when typed.
TEST_F(KeyRemindingTest, ARemovalsConfirmationIsTrueOfEveryKeyListed) {
    const std::string passphraseGoes =
        "The passphrase will no longer open this backup, on this computer or any other. ";
    const std::string recoveryKeyGoes =
        "This recovery key will no longer open this backup, on this computer or any other. "
        "Whoever holds only this key will no longer be able to open it.";
    const std::string onlyTheNewOne =
        " After this, the only way in you can type is the new recovery key shown above: write "
        "it down before you remove this.";
    struct Case {
        const char* keys;          // what the backup holds besides the new key
        bool passphrase;           // made with a passphrase
        int moreEarlierKeys;       // recovery keys added before the new one
        bool firstKeyRemoved;      // the first recovery key removed after the new one
        KeyFile::Method removing;  // the first file of this kind is asked about
        std::string said;
    };
    const std::vector<Case> cases{
        {"an earlier key and the passphrase", true, 0, false, KeyFile::Method::passphrase,
         passphraseGoes +
             "After this, two recovery keys open this backup when typed: the new one shown "
             "above and the earlier one listed here. If the earlier one is the key you cannot "
             "find, the new one is the only way in you can type: write it down before you "
             "remove this."},
        {"two earlier keys and the passphrase", true, 1, false, KeyFile::Method::passphrase,
         passphraseGoes +
             "After this, recovery keys open this backup when typed: the new one shown above "
             "and 2 earlier ones listed here. If those are keys you cannot find, the new one is "
             "the only way in you can type: write it down before you remove this."},
        {"the passphrase alone", true, 0, true, KeyFile::Method::passphrase,
         "The passphrase will no longer open this backup, on this computer or any other." +
             onlyTheNewOne},
        {"an earlier key and the passphrase, the key going", true, 0, false,
         KeyFile::Method::recoveryKey, recoveryKeyGoes},
        {"an earlier key alone", false, 0, false, KeyFile::Method::recoveryKey,
         recoveryKeyGoes + onlyTheNewOne},
        {"two earlier keys, one going", false, 1, false, KeyFile::Method::recoveryKey,
         recoveryKeyGoes +
             " After this, two recovery keys open this backup when typed: the new one shown "
             "above and the earlier one listed here. If the earlier one is the key you cannot "
             "find, the new one is the only way in you can type: write it down before you "
             "remove this."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        std::filesystem::remove_all(folder / "backup");
        makeAndOpen(200, c.passphrase ? "correct horse battery" : "");
        for (int i = 0; i < c.moreEarlierKeys; ++i) {
            (void)model->repository()->addRecoveryKey("spare");
            clock.set(clock.now().addingTimeInterval(60));
        }
        model->keys().makeReplacementKey();
        finish();
        ASSERT_TRUE(model->keys().replacementKey());
        model->keys().loadKeyFiles();
        finish();
        const auto earlier = [&] {
            for (const auto& file : model->keys().keyFiles())
                if (file.method == KeyFile::Method::recoveryKey &&
                    file.keyID != model->keys().replacementKeyFile())
                    return file;
            ADD_FAILURE() << "no earlier key";
            return KeyFile{};
        };
        if (c.firstKeyRemoved) {
            model->keys().removeKey(earlier());
            finish();
            ASSERT_EQ(model->keys().keyRemovalProblem(), std::nullopt);
        }
        const auto& files = model->keys().keyFiles();
        const auto asked = std::find_if(files.begin(), files.end(), [&](const KeyFile& file) {
            return file.method == c.removing && file.keyID != model->keys().replacementKeyFile();
        });
        ASSERT_NE(asked, files.end());
        const std::string said = model->keys().removalWarning(*asked);
        EXPECT_EQ(said, c.said);
        // Whatever is said, "the only way in" is never said beside another key that is
        // listed as opening the backup when typed.
        const bool otherTypeable = std::any_of(files.begin(), files.end(), [&](const KeyFile& f) {
            return f.keyID != asked->keyID && f.keyID != model->keys().replacementKeyFile() &&
                   KeyFile::isPortable(f.method);
        });
        if (otherTypeable) {
            EXPECT_EQ(said.find("the only way in you can type is"), std::string::npos);
        }
        model->keys().endKeyCheck();
    }
}

}  // namespace
}  // namespace tandrel::keyRemindingTests
