#pragma once
// The user's settings store: small JSON values by key, kept across runs. Records
// kept here write dates as seconds since 2001 (core/model/SettingsJSON.hpp).

#include <nlohmann/json.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tandrel {

// A value could not be kept; the sentence says why.
class UserDefaultsError : public std::exception {
public:
    explicit UserDefaultsError(std::string sentence) : sentence_(std::move(sentence)) {}
    const std::string& sentence() const { return sentence_; }
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    std::string sentence_;
};

// Thread-safe.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    // The value under `key`; nothing when there is none or the store cannot be read.
    virtual std::optional<nlohmann::json> value(std::string_view key) const = 0;
    // The same value, shared instead of copied: a store that keeps its values parsed
    // hands out what it keeps, so a large value costs nothing to read again. Null when
    // value() gives nothing.
    virtual std::shared_ptr<const nlohmann::json> sharedValue(std::string_view key) const {
        auto found = value(key);
        if (!found) return nullptr;
        return std::make_shared<const nlohmann::json>(std::move(*found));
    }
    // Stores `value` under `key`, replacing what was there and keeping every other
    // key; a null value removes the key. Throws UserDefaultsError when it cannot.
    virtual void set(std::string_view key, const nlohmann::json& value) = 0;
    // A mark that stays the same for as long as every stored value does, so that a
    // reader may keep what it made of them; taken before the values it stands for are
    // read. Nothing when the store cannot tell: then nothing is kept.
    virtual std::optional<std::string> stamp() const { return std::nullopt; }
};

}  // namespace tandrel
