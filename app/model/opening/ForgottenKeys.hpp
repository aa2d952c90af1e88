#pragma once
// What Forget takes from the keyring, kept as owed in the settings until it is gone: the
// key of a backup whose last place was forgotten, the login of a backup on a server, and
// the logins of its copies. A keyring that is locked or does not answer, or a quit before
// the keyring answered, then only delays the removal, to the next try or the next start;
// a removal is never dropped without a word. The record names accounts only, never a
// secret, and each removal asks nothing of the person (no unlock window).

#include "platform/defaults/UserDefaults.hpp"
#include "storage/SecretStore.hpp"

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::model::ForgottenKeys {

// The settings key of the record: a list of {"of": ..., "account": ...}.
inline constexpr std::string_view recordKey = "forgottenKeys";
// The record holds no more than this; the oldest go first past it. Forget adds a handful
// at most, and only while the keyring keeps refusing are they left there.
inline constexpr std::size_t maximumCount = 200;
// No keyring account this program writes is longer; an entry naming one is broken.
inline constexpr std::size_t maximumAccountLength = 1024;

struct Removal {
    enum class Of {
        key,        // a backup's recovery key, under its repository ID, in the model's store
        login,      // a remembered server backup's login, in the model's store
        copyLogin,  // a copy location's login, in the application's store
    };
    Of of = Of::key;
    std::string account;
    friend bool operator==(const Removal&, const Removal&) = default;
};

// Adds the removals to the record, each once, keeping what it holds (written by another
// start too); false when the settings could not be written.
bool owe(UserDefaults& defaults, const std::vector<Removal>& removals);
// The readable removals the record holds, oldest first; nothing from a record that is not
// a list.
std::vector<Removal> owed(const UserDefaults& defaults);

// What a pass over the record left owed, and why; nothing left when all is done.
struct Outcome {
    std::size_t keysLeft = 0;
    std::size_t loginsLeft = 0;
    SecretStore::Reading::State heldBy = SecretStore::Reading::State::kept;
    bool anyLeft() const { return keysLeft + loginsLeft > 0; }
    // The sentence that tells the person what stays in the keyring and when it goes;
    // nothing once nothing is owed.
    std::optional<std::string> sentence() const;
};

// Removes what the record owes, reading first without a prompt: an account a remembered
// backup (under `rememberedKey`) or one of its copies takes now is kept and no longer
// owed, one the keyring does not hold is done, and one in a locked keyring or a keyring
// that does not answer stays owed. Entries that cannot be read leave the record; the rest
// stay as they are. `alsoThese` are removed with them, for removals the record could not
// take. Blocks on the keyring: run it off the window's thread. Stops, leaving the rest
// owed, once `stop` is asked to stop.
Outcome removeOwed(UserDefaults& defaults, const std::string& rememberedKey, SecretStore& secrets,
                   SecretStore& copies, const std::stop_token& stop,
                   const std::vector<Removal>& alsoThese = {});

}  // namespace tandrel::model::ForgottenKeys
