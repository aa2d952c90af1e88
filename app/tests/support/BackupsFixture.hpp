#pragma once
// A model over scratch stores that makes and opens real backups in a scratch folder,
// with nothing of the system read once a backup is open, and helpers that wait for the
// model's own jobs to end.

#include "app/model/central/ProtectionModel.hpp"
#include "app/tests/support/EventLoop.hpp"
#include "app/tests/support/ModelFixture.hpp"
#include "platform/testing/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace tandrel::testing {

class BackupsTest : public ModelTest {
protected:
    void SetUp() override { model = quietModel(); }

    // A model as a new run of the program builds it, on the same stores.
    std::unique_ptr<model::ProtectionModel> quietModel(std::string home = "/home/ann") {
        auto made = makeModel(std::move(home));
        made->backupServices().computerName = "Ann's Laptop";
        made->openServices().launchAtLogin = [] { return LaunchAtLoginState::off(); };
        made->openServices().takeCrashNote = [] { return std::optional<std::string>(); };
        return made;
    }

    // Waits until the model's jobs have ended (a passphrase takes a while to derive).
    void finish() {
        ASSERT_TRUE(
            waitUntil([&] { return model->errandsRunning() == 0; }, std::chrono::seconds(120)));
    }

    // A new backup at `at`, shown with its recovery key.
    model::NewBackup create(const std::string& at, const std::string& passphrase = {}) {
        model->setChosenPassphrase(passphrase);
        model->createBackup(at, folder / "Documents");
        finish();
        if (model->phase().kind() != model::Phase::Kind::showingRecoveryKey) {
            ADD_FAILURE() << "not created: "
                          << (model->phase().kind() == model::Phase::Kind::failed
                                  ? model->phase().failure()
                                  : std::string("another phase"));
            return {};
        }
        return model->phase().newBackup();
    }

    // Opens the folder with the typed text; the phase tells how it went.
    void openFolder(const std::string& path, const std::string& typed) {
        model->setOpenTarget(model::OpenTarget::folder());
        model->setRepositoryPath(path);
        model->setRecoveryKey(typed);
        model->open();
        finish();
    }

    std::string failure() const {
        return model->phase().kind() == model::Phase::Kind::failed ? model->phase().failure()
                                                                   : std::string("(no failure)");
    }

    TemporaryFolder folder;
    std::unique_ptr<model::ProtectionModel> model;
};

}  // namespace tandrel::testing
