#pragma once
// Sub-objects of the central model: the copy locations and the receiver of device
// backups (each in files of its own), and the exclusions the user chose.

#include "app/model/copies/Locations.hpp"
#include "app/model/copies/PhoneReceiving.hpp"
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

}  // namespace tandrel::model
