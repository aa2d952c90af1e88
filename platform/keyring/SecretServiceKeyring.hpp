#pragma once
// The system keyring, reached through the Secret Service on the session bus
// (libsecret). Items are found by their attributes; every item stored carries the
// schema name, and lookups see only items of that schema. Every call gives up after
// its timeout, or at once when its stop token is asked to stop, and then returns
// whatever the keyring does: a keyring that waits for a prompt nobody answers, or one
// that never answers its cancelling, cannot hang the caller. There is no other place
// secrets go: without a keyring, calls fail.

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tandrel {

// The keyring refused or did not answer: the library's error code and message.
class KeyringError : public std::exception {
public:
    KeyringError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code() const { return code_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    int code_;
    std::string message_;
};

// Thread-safe; every call blocks until the keyring answers, the timeout passes or
// `stop` is asked to stop, whichever is first.
class SecretServiceKeyring {
public:
    using Attributes = std::map<std::string, std::string>;

    SecretServiceKeyring(std::string schemaName, std::chrono::milliseconds timeout);

    // Stores the secret in the default collection under the attributes, replacing
    // an item of this schema with the same attributes. Throws KeyringError.
    void store(const Attributes& attributes, const std::string& label,
               std::span<const std::uint8_t> secret, std::stop_token stop = {}) const;
    // The secret of an item of this schema with the attributes; nothing when there
    // is none. Throws KeyringError.
    // A locked keyring is asked to unlock, which it does with a window of its own.
    std::optional<std::vector<std::uint8_t>> lookup(const Attributes& attributes,
                                                    std::stop_token stop = {}) const;
    // Whether an item of this schema with the attributes is there, and whether it is
    // locked; asks nothing of the person (no prompt to unlock). Throws KeyringError.
    struct Presence {
        bool found = false;
        bool locked = false;
    };
    Presence presence(const Attributes& attributes, std::stop_token stop = {}) const;
    // Removes the items with the attributes: of this schema, or of any schema.
    // Throws KeyringError.
    void clear(const Attributes& attributes, bool ofAnySchema, std::stop_token stop = {}) const;
    // Removes the items of this schema with the attributes that are in another collection
    // than the default one, which a store does not replace; an item that would need the
    // person to unlock its collection is left. Throws KeyringError.
    void clearOutsideDefault(const Attributes& attributes, std::stop_token stop = {}) const;

private:
    std::string schemaName_;
    std::chrono::milliseconds timeout_;
};

}  // namespace tandrel
