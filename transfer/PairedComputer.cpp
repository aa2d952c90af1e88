/*
 * Finds a remembered computer on the network by its name and opens a secure link to it. connect()
 * calls find(), which starts a browse whose callback puts the first exact match into a holder
 * guarded by a lock, while the calling thread polls that holder until a match or the deadline. The
 * JSON form carries the name alone, so connect() takes the secret from its caller.
 */
#include "transfer/PairedComputer.hpp"

#include "core/wording/LocalizedText.hpp"

#include <mutex>
#include <thread>

namespace tandrel {
namespace {

// The result of one search, shared with the browser's callbacks: the first match wins.
class Answers {
public:
    // A later match is ignored, so an answer once held does not change between two polls.
    void settle(const TransferClient::FoundComputer& mac) {
        std::lock_guard guard(lock_);
        if (!held_) held_ = mac;
    }
    std::optional<TransferClient::FoundComputer> held() const {
        std::lock_guard guard(lock_);
        return held_;
    }

private:
    mutable std::mutex lock_;
    std::optional<TransferClient::FoundComputer> held_;
};

}  // namespace

// name_ has to be set before description() reads it. The sentence is stored because what() returns
// a pointer into it.
PairedComputer::Failure::Failure(std::string name) : name_(std::move(name)) {
    sentence_ = description();
}

std::string PairedComputer::Failure::description() const {
    return localized(
        "%@ is not answering. It may be asleep, or on a different network, and the copy "
        "will catch up when it is back.",
        {name_});
}

std::optional<TransferClient::FoundComputer> PairedComputer::find(
    const std::string& name, const TransferClient& client, std::chrono::milliseconds within) {
    auto answers = std::make_shared<Answers>();
    std::unique_ptr<ServiceDiscovery::Handle> browser;
    try {
        // The callback shares ownership of the answers and has its own copy of the name, so it
        // does not depend on find()'s locals.
        browser = client.browse([answers, name](std::vector<TransferClient::FoundComputer> macs) {
            for (const auto& mac : macs) {
                if (mac.name == name) {
                    answers->settle(mac);
                    return;
                }
            }
        });
    } catch (const std::exception&) {
        // A browser that cannot start finds nothing; the search ends at its deadline.
    }
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto held = answers->held()) return held;
        std::this_thread::sleep_for(pause);
    }
    // One last look catches a match that arrived during the final pause; when `within` is zero it
    // is the only look.
    auto held = answers->held();
    browser.reset();
    return held;
}

std::shared_ptr<SecureLink> PairedComputer::connect(std::span<const std::uint8_t> secret,
                                                    const TransferClient& client) const {
    // With a patience of 6 s and a pause of 100 ms, the search looks about 60 times before Failure
    // is thrown.
    const auto found = find(name, client, patience);
    if (!found) throw Failure(name);
    return client.connect(*found, secret);
}

JSON PairedComputer::encode(const JSONEncoding&) const {
    return JSON{{"name", name}};
}

PairedComputer PairedComputer::decode(const JSONDecoding& decoding) {
    return PairedComputer{decoding.decode<std::string>("name")};
}

}  // namespace tandrel
