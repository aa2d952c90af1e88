/*
 * Keeps the settings in an ordered map behind one mutex, which each method holds for its whole
 * run. Values are copied in and out, so what a reader holds is untouched by a later set.
 */
#include "platform/defaults/InMemoryUserDefaults.hpp"

namespace tandrel {

std::optional<nlohmann::json> InMemoryUserDefaults::value(std::string_view key) const {
    const std::lock_guard lock(mutex_);
    const auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void InMemoryUserDefaults::set(std::string_view key, const nlohmann::json& value) {
    const std::lock_guard lock(mutex_);
    // Counted before the key is looked up, so removing an absent key or storing an equal value
    // also gives a new stamp.
    ++changes_;
    if (value.is_null()) {
        if (const auto found = values_.find(key); found != values_.end()) values_.erase(found);
        return;
    }
    values_.insert_or_assign(std::string(key), value);
}

std::optional<std::string> InMemoryUserDefaults::stamp() const {
    const std::lock_guard lock(mutex_);
    return std::to_string(changes_);
}

std::vector<std::string> InMemoryUserDefaults::keys() const {
    const std::lock_guard lock(mutex_);
    std::vector<std::string> all;
    for (const auto& [key, value] : values_)
        all.push_back(key);
    return all;
}

}  // namespace tandrel
