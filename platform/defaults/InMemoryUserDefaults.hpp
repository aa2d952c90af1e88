#pragma once
// Settings that last as long as the object; for tests and runs that must leave the
// user's settings alone.

#include "platform/defaults/UserDefaults.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tandrel {

class InMemoryUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(std::string_view key) const override;
    void set(std::string_view key, const nlohmann::json& value) override;
    // Changes with every set.
    std::optional<std::string> stamp() const override;
    // Every key held, in order.
    std::vector<std::string> keys() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
    std::uint64_t changes_ = 0;
};

}  // namespace tandrel
