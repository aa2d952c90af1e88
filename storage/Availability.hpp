#pragma once
// Whether a destination can be used now, and if not, why.

#include <optional>
#include <ostream>
#include <string>

namespace tandrel {

class Availability {
public:
    enum class Kind { available, notMounted, unreachable, permissionRequired };

    static Availability available() { return Availability(Kind::available); }
    // The volume or folder is not there; the name (a folder's last component) is shown.
    static Availability notMounted(std::optional<std::string> volumeName) {
        Availability value(Kind::notMounted);
        value.volumeName_ = std::move(volumeName);
        return value;
    }
    // Present or expected but not answering; the reason is a system or server text.
    static Availability unreachable(std::string reason) {
        Availability value(Kind::unreachable);
        value.reason_ = std::move(reason);
        return value;
    }
    static Availability permissionRequired() { return Availability(Kind::permissionRequired); }

    Kind kind() const { return kind_; }
    const std::optional<std::string>& volumeName() const { return volumeName_; }
    const std::string& reason() const { return reason_; }

    // The case and its payload, for logs and test output.
    std::string description() const;

    friend bool operator==(const Availability&, const Availability&) = default;

private:
    explicit Availability(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<std::string> volumeName_;
    std::string reason_;
};

std::ostream& operator<<(std::ostream& stream, const Availability& availability);

}  // namespace tandrel
