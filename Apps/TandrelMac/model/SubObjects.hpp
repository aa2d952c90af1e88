#pragma once
// Sub-objects of the central model whose behaviour belongs to the issues that build
// copies, exclusions and receiving from devices. Each has its
// real name and the state the model's construction gives it; their operations are
// added by those issues.

#include "core/model/Exclusions.hpp"
#include "core/util/Date.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "storage/SecretStore.hpp"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::model {

// The copy locations of the open backup, in display order.
class Locations final : public QObject {
    Q_OBJECT
public:
    struct Location {
        std::string path;
        std::string title;
        std::optional<std::string> cloudNote;  // set inside a cloud-synchronised folder
        bool countsAsCopy = false;
        bool primary = false;               // the repository itself, not a copy of it
        std::optional<Date> lastCurrentAt;  // when the copy last held everything
    };

    // No location and an empty repository ID; `secrets` is the application's own
    // keyring store, whatever store the model was given.
    explicit Locations(SecretStore& secrets, QObject* parent = nullptr)
        : QObject(parent), secrets(secrets) {}

    // Takes the opened backup: its ID, and the primary location first. (The saved
    // copies join the list once copies are kept.)
    void load(std::string repositoryID, std::string primaryPath);

    SecretStore& secrets;
    std::vector<Location> locations;
    bool isWorking = false;
    std::optional<std::string> lastMessage;
    std::string repositoryID;
};

// The exclusions the user chose, kept in the settings under storageKey.
class LeftOut final : public QObject {
    Q_OBJECT
public:
    static constexpr std::string_view defaultStorageKey = "tandrel.leftOut";

    LeftOut(UserDefaults& defaults, std::string storageKey, QObject* parent = nullptr)
        : QObject(parent), storageKey(std::move(storageKey)), defaults_(defaults) {}

    // Takes the stored choices; a missing or undecodable value leaves them as they are.
    void load();

    // Each edit tells observers and is saved at once. A folder loses one trailing "/".
    void addFolder(std::string path);
    void removeFolder(const std::string& path);
    // Trims blanks and tabs; a refused or repeated pattern changes nothing. Patterns
    // stay in code-point order.
    void addPattern(std::string_view text);
    void removePattern(const std::string& pattern);
    // Nothing, 0 or less: no limit.
    void setLargerThan(std::optional<std::int64_t> bytes);
    // Whether `path` lies strictly inside one of the folders, compared as plain text.
    static bool isInside(std::string_view path, const std::vector<std::string>& sources);

    Exclusions::Chosen chosen;
    std::string storageKey;

Q_SIGNALS:
    void chosenChanged();

private:
    void save();
    void edited();
    UserDefaults& defaults_;
};

// Receiving backups from paired phones and Macs.
class PhoneReceiving final : public QObject {
    Q_OBJECT
public:
    // The secret-store account of the paired-device list.
    static constexpr std::string_view pairedDevicesAccount = "paired-devices";

    // Not listening, no code, no phones; the paired devices are read from `secrets`
    // by the paired-device store once it exists.
    explicit PhoneReceiving(SecretStore& secrets, QObject* parent = nullptr)
        : QObject(parent), secrets_(secrets) {}

    bool isListening = false;
    std::optional<std::string> code;  // a pairing code: never logged
    std::optional<std::string> lastEvent;
    std::optional<std::string> folderForPhones;

private:
    SecretStore& secrets_;
};

}  // namespace tandrel::model
