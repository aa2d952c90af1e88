// The second scene group: the new backup's recovery key, then the sample repository,
// made with the system's own key, repository, backup and copy operations, opened in
// the main model with two backups and a copy location.
#include "app/model/opening/BackupFolders.hpp"
#include "app/screenshots/SampleFiles.hpp"
#include "app/screenshots/SceneRun.hpp"
#include "app/ui/setup/RecoveryKeyView.hpp"
#include "core/model/AppVersion.hpp"
#include "core/util/Clock.hpp"
#include "crypto/KeyFile.hpp"
#include "crypto/RecoveryKey.hpp"
#include "crypto/RepositoryKeys.hpp"
#include "platform/random/SecureRandom.hpp"
#include "repository/Repository.hpp"

#include <array>
#include <stdexcept>

namespace tandrel::screenshots {
namespace {

// The sample repository in `folder`, which opens with the returned recovery key.
RecoveryKey makeSampleRepository(const std::filesystem::path& folder) {
    // The repository gets a fresh random ID on each run, while the device ID is the same byte
    // throughout.
    std::array<std::uint8_t, RepositoryID::length> identity{};
    SecureRandom::fill(identity);
    const auto repositoryID = RepositoryID::fromBytes(identity);
    std::array<std::uint8_t, DeviceID::length> deviceBytes{};
    deviceBytes.fill(0xC5);
    const auto device = DeviceID::fromBytes(deviceBytes);
    // Both factories may give nothing, so they are checked before being dereferenced below.
    if (!repositoryID || !device)
        throw std::runtime_error("The sample backup's identity could not be made.");

    const RepositoryKeys keys = RepositoryKeys::generate(*repositoryID);
    const RecoveryKey recoveryKey = RecoveryKey::generate();
    const auto repository = Repository::create(model::BackupFolders::prepared(folder.string()),
                                               keys, *device, AppVersion::current(Bundle::main()),
                                               std::nullopt, 2, Date::repositoryNow());
    // This key file is what lets the recovery key open the repository: it holds the master key
    // wrapped with it, under the same repository ID the keys were made for.
    repository->addKeyFile(KeyFile::wrap(keys.exportMasterKeyForWrapping(), recoveryKey,
                                         *repositoryID, "qvshot", Date::repositoryNow()));
    return recoveryKey;
}

}  // namespace

// Sets main_, which the later scene groups dereference unchecked, so it must run before them.
void SceneRun::sampleBackupScenes() {
    // The new backup is asked for only in the phase that shows its key; otherwise this picture is
    // left out.
    if (welcome_ && welcome_->phase().kind() == model::Phase::Kind::showingRecoveryKey) {
        render(std::make_unique<views::RecoveryKeyView>(welcome_->phase().newBackup(), *welcome_,
                                                        dialogs_, [] {}),
               "recovery-key.png", 620, 700);
    }

    const RecoveryKey recoveryKey = makeSampleRepository(in("Backup"));

    model::ProtectionModel& model = scratchModel();
    // Points into a model that the run owns until its destructor, so it stays valid for the groups
    // that follow.
    main_ = &model;
    model.setShowingOnboarding(false);
    model.setRepositoryPath(in("Backup").string());
    model.setRecoveryKey(recoveryKey.formatted());
    model.setSourceFolder(in("Documents").string());
    model.open();
    // Opening goes on in the background; the first picture needs it finished.
    waitFor([&] { return model.errandsRunning() == 0; }, "to open");
    render(column(model, views::Pane::overview(), Column::detail), "first-run.png", 760, 620);

    SampleFiles::makeFolder(in("Pictures"));
    // Filler of 2,048 equal bytes; only the name makes it a picture.
    SampleFiles::write(in("Pictures") / "Holiday.jpg", std::string(2048, 'P'));
    model.addSource(in("Documents").string());
    model.addSource(in("Pictures").string());
    SampleFiles::write(in("Documents") / "Invoice.txt", "the invoice for the roof");
    // Returns only when the backup has ended, so the changes below cannot slip into the first one.
    backUp(model);

    // The first backup holds the invoice and the second the letter instead, so the two differ by
    // one file gone and one new.
    SampleFiles::remove(in("Documents") / "Invoice.txt");
    SampleFiles::write(in("Documents") / "Letter.txt", SampleFiles::letter());
    backUp(model);

    model.addLocation(in("Second").string());
    // Waits for both signs of work to end, as either alone could leave the copy unfinished.
    waitFor([&] { return model.locations().running() == 0 && !model.locations().isWorking(); },
            "to be copied");
}

}  // namespace tandrel::screenshots
