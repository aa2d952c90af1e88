#include "app/model/opening/ForgottenKeys.hpp"

#include "app/model/copies/Locations.hpp"
#include "app/model/opening/ServerBackups.hpp"
#include "core/wording/LocalizedText.hpp"
#include "storage/RememberedBackups.hpp"

#include <algorithm>
#include <set>

namespace tandrel::model::ForgottenKeys {
namespace {

using State = SecretStore::Reading::State;
using nlohmann::json;

// A record far longer than owe() ever leaves is no record of this program: passed over
// rather than read at each pass of the schedule, and replaced by the next Forget.
constexpr std::size_t maximumStored = 5 * maximumCount;

// The stored record when it is one; nothing otherwise.
std::optional<json> storedRecord(const UserDefaults& defaults) {
    auto stored = defaults.value(recordKey);
    if (!stored || !stored->is_array() || stored->size() > maximumStored) return std::nullopt;
    return stored;
}

constexpr std::pair<Removal::Of, std::string_view> kindNames[] = {
    {Removal::Of::key, "key"},
    {Removal::Of::login, "login"},
    {Removal::Of::copyLogin, "copyLogin"}};

bool usable(const std::string& account) {
    return !account.empty() && account.size() <= maximumAccountLength;
}

json encode(const Removal& removal) {
    for (const auto& [of, name] : kindNames)
        if (of == removal.of) return {{"of", name}, {"account", removal.account}};
    return nullptr;
}

// Nothing for an entry this program did not write: it names nothing to remove.
std::optional<Removal> decode(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto of = entry.find("of");
    const auto account = entry.find("account");
    if (of == entry.end() || account == entry.end() || !of->is_string() || !account->is_string())
        return std::nullopt;
    Removal removal;
    removal.account = account->get<std::string>();
    if (!usable(removal.account)) return std::nullopt;
    const auto& kind = of->get_ref<const std::string&>();
    for (const auto& [each, name] : kindNames)
        if (kind == name) {
            removal.of = each;
            return removal;
        }
    return std::nullopt;
}

bool listed(const std::vector<Removal>& removals, const Removal& removal) {
    return std::find(removals.begin(), removals.end(), removal) != removals.end();
}

// The accounts the remembered backups take now: each one's key, its login on a server,
// and its copies' logins. An entry that cannot be read still keeps the key and copies'
// logins of the ID it names. Nothing when the list cannot be read at all: then no one can
// tell what is still taken.
std::optional<std::set<std::string>> accountsInUse(UserDefaults& defaults,
                                                   const std::string& rememberedKey) {
    std::set<std::string> inUse;
    const auto stored = defaults.value(rememberedKey);
    if (!stored) return inUse;
    if (!stored->is_array() || stored->size() > RememberedBackups::maximumStored)
        return std::nullopt;
    for (const json& entry : *stored) {
        if (!entry.is_object()) continue;
        const auto id = entry.find("repositoryID");
        if (id == entry.end() || !id->is_string()) continue;
        const auto& repositoryID = id->get_ref<const std::string&>();
        inUse.insert(repositoryID);
        for (std::string& account : Locations::savedLoginAccounts(defaults, repositoryID))
            inUse.insert(std::move(account));
    }
    RememberedBackups remembered(defaults);
    remembered.key = rememberedKey;
    for (const RememberedBackup& backup : remembered.all())
        for (std::string& account : ServerBackups::loginAccounts(backup))
            inUse.insert(std::move(account));
    return inUse;
}

// The keyring's state that holds a removal back the longest.
State worse(State a, State b) {
    const auto rank = [](State state) {
        return state == State::notAnswering ? 2 : state == State::locked ? 1 : 0;
    };
    return rank(b) > rank(a) ? b : a;
}

// Takes the done removals and every unreadable entry out of the record as it stands now:
// another start may have added to it since it was read.
void strike(UserDefaults& defaults, const std::vector<Removal>& done) {
    try {
        const auto stored = storedRecord(defaults);
        if (!stored) return;
        json left = json::array();
        for (const json& entry : *stored)
            if (const auto removal = decode(entry); removal && !listed(done, *removal))
                left.push_back(entry);
        if (left == *stored) return;
        defaults.set(recordKey, left.empty() ? json(nullptr) : left);
    } catch (const UserDefaultsError&) {
        // Still owed: the next pass finds them done and strikes them then.
    }
}

}  // namespace

bool owe(UserDefaults& defaults, const std::vector<Removal>& removals) {
    try {
        json record = json::array();
        if (const auto stored = storedRecord(defaults))
            for (const json& entry : *stored)
                if (decode(entry)) record.push_back(entry);
        for (const Removal& removal : removals) {
            if (!usable(removal.account)) continue;
            json entry = encode(removal);
            if (std::find(record.begin(), record.end(), entry) == record.end())
                record.push_back(std::move(entry));
        }
        if (record.size() > maximumCount)
            record.erase(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(
                                                              record.size() - maximumCount));
        defaults.set(recordKey, record.empty() ? json(nullptr) : record);
        return true;
    } catch (const UserDefaultsError&) {
        return false;
    }
}

std::vector<Removal> owed(const UserDefaults& defaults) {
    std::vector<Removal> removals;
    const auto stored = storedRecord(defaults);
    if (!stored) return removals;
    for (const json& entry : *stored)
        if (auto removal = decode(entry); removal && !listed(removals, *removal))
            removals.push_back(std::move(*removal));
    return removals;
}

Outcome removeOwed(UserDefaults& defaults, const std::string& rememberedKey, SecretStore& secrets,
                   SecretStore& copies, const std::stop_token& stop,
                   const std::vector<Removal>& alsoThese) {
    Outcome outcome;
    std::vector<Removal> removals = owed(defaults);
    for (const Removal& removal : alsoThese)
        if (usable(removal.account) && !listed(removals, removal)) removals.push_back(removal);
    if (removals.empty()) {
        strike(defaults, {});
        return outcome;
    }
    const auto inUse = accountsInUse(defaults, rememberedKey);
    std::vector<Removal> done;
    bool silent = false;  // once the keyring does not answer, the rest wait for the next pass
    for (const Removal& removal : removals) {
        if (inUse && inUse->contains(removal.account)) {
            done.push_back(removal);
            continue;
        }
        State state = State::notAnswering;
        if (inUse && !silent && !stop.stop_requested()) {
            SecretStore& store = removal.of == Removal::Of::copyLogin ? copies : secrets;
            // Read first, without a prompt: a locked keyring is left locked.
            state = store.read(removal.account, stop).state;
            if (state == State::kept) {
                store.forget(removal.account, stop);
                state = store.read(removal.account, stop).state;
                // Still there although the keyring is open: it did not take the removal.
                if (state == State::kept) state = State::notAnswering;
            }
            silent = state == State::notAnswering;
        }
        if (state == State::none) {
            done.push_back(removal);
            continue;
        }
        ++(removal.of == Removal::Of::key ? outcome.keysLeft : outcome.loginsLeft);
        // What a list that cannot be read holds back is no matter of the keyring.
        if (inUse) outcome.heldBy = worse(outcome.heldBy, state);
    }
    strike(defaults, done);
    return outcome;
}

std::optional<std::string> Outcome::sentence() const {
    if (!anyLeft() || (heldBy != State::locked && heldBy != State::notAnswering))
        return std::nullopt;
    const bool locked = heldBy == State::locked;
    if (keysLeft > 1)
        return localized(locked ? "This computer's keyring is locked, so the keys of the forgotten "
                                  "backups stay in it for now. Tandrel removes them once the "
                                  "keyring is unlocked."
                                : "This computer's keyring does not answer, so the keys of the "
                                  "forgotten backups stay in it for now. Tandrel removes them once "
                                  "the keyring answers.");
    if (keysLeft == 1)
        return localized(locked ? "This computer's keyring is locked, so the key of the forgotten "
                                  "backup stays in it for now. Tandrel removes it once the keyring "
                                  "is unlocked."
                                : "This computer's keyring does not answer, so the key of the "
                                  "forgotten backup stays in it for now. Tandrel removes it once "
                                  "the keyring answers.");
    return localized(locked ? "This computer's keyring is locked, so the logins kept for forgotten "
                              "backups stay in it for now. Tandrel removes them once the keyring "
                              "is unlocked."
                            : "This computer's keyring does not answer, so the logins kept for "
                              "forgotten backups stay in it for now. Tandrel removes them once "
                              "the keyring answers.");
}

}  // namespace tandrel::model::ForgottenKeys
