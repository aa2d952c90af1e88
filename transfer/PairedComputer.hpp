#pragma once
// Another computer this one keeps a copy on, remembered by the name it advertised
// when the two were paired; its pairing secret is kept in the secret store under
// `accountKey`. Before each use it is found on the network again and connected to.

#include "core/util/JSONCoding.hpp"
#include "transfer/TransferClient.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <string>

namespace tandrel {

struct PairedComputer {
    // "<name> is not answering. It may be asleep, ..."
    class Failure : public std::exception {
    public:
        explicit Failure(std::string name);
        const std::string& name() const { return name_; }
        std::string description() const;
        const char* what() const noexcept override { return sentence_.c_str(); }

    private:
        std::string name_;
        std::string sentence_;
    };

    // How long connect() looks for the computer on the network.
    static constexpr std::chrono::seconds patience{6};
    // How often a search looks whether the computer has shown up.
    static constexpr std::chrono::milliseconds pause{100};

    std::string name;

    // "mac:" followed by the name.
    std::string accountKey() const { return "mac:" + name; }

    // The found computer advertising exactly `name` (the first one seen wins), or
    // nothing once `within` has passed. Never fails.
    static std::optional<TransferClient::FoundComputer> find(const std::string& name,
                                                             const TransferClient& client,
                                                             std::chrono::milliseconds within);
    // Finds the computer within `patience` and connects with the stored secret;
    // Failure when it is not found, the client's errors unchanged otherwise.
    std::shared_ptr<SecureLink> connect(std::span<const std::uint8_t> secret,
                                        const TransferClient& client) const;

    JSON encode(const JSONEncoding& encoding) const;
    static PairedComputer decode(const JSONDecoding& decoding);
    friend bool operator==(const PairedComputer&, const PairedComputer&) = default;
};

}  // namespace tandrel
