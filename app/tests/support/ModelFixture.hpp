#pragma once
// A central model over scratch stores: settings in memory, secrets in memory, a fixed
// clock, and buses that do not exist, so nothing of the user's is read or written.

#include "app/model/central/ProtectionModel.hpp"
#include "platform/defaults/InMemoryUserDefaults.hpp"
#include "storage/testing/InMemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tandrel::testing {

inline constexpr char noBus[] = "unix:path=/nonexistent/tandrel-test-bus";

class ModelTest : public ::testing::Test {
protected:
    // A model on the same stores, as a new run of the application would build it.
    std::unique_ptr<model::ProtectionModel> makeModel(std::string home = "/home/ann") {
        return std::make_unique<model::ProtectionModel>(
            remembered, modelSecrets ? *modelSecrets : secrets,
            model::ModelEnvironment{
                defaults, clock,
                modelApplicationSecrets ? *modelApplicationSecrets : applicationSecrets,
                std::move(home), "ann",
                Bundle{"app.tandrel.Tandrel", "/usr/bin/tandrel", std::nullopt},
                QString::fromLatin1(noBus), QString::fromLatin1(noBus)});
    }

    InMemoryUserDefaults defaults;
    InMemorySecretStore secrets;
    // The keyring the model keeps backups' keys in; `secrets` when not set.
    SecretStore* modelSecrets = nullptr;
    InMemorySecretStore applicationSecrets;
    // The keyring the copy locations keep their logins in; `applicationSecrets` when not set.
    SecretStore* modelApplicationSecrets = nullptr;
    RememberedBackups remembered{defaults};
    FixedClock clock{Date(800'000'000)};
};

}  // namespace tandrel::testing
