#pragma once
// The helper's registration with the system's service manager. The package installs
// the helper's socket and service units; enabling them is an administrator's
// decision, the approval the application asks for.

#include <string>
#include <vector>

namespace tandrel {

class HelperService {
public:
    enum class Status { notRegistered, requiresApproval, enabled };

    virtual ~HelperService() = default;
    // Where the service stands now; never changes anything.
    virtual Status status() const = 0;
    // Asks for the service to be registered; failures are the service manager's to tell
    // through `status`.
    virtual void registerService() = 0;
    // Asks the administrator to approve (enable) the installed service.
    virtual void openApproval() = 0;
};

// systemd: enabled while the helper's socket listens at its path; awaiting approval
// while the socket unit is installed but not listening; otherwise not registered.
// Approval runs "pkexec systemctl enable --now" for the socket unit, which asks an
// administrator's password.
class SystemdHelperService final : public HelperService {
public:
    struct Places {
        std::string socketPath;
        std::vector<std::string> unitFolders;  // where installed unit files are found
        static Places installed();
    };

    explicit SystemdHelperService(Places places = Places::installed());
    Status status() const override;
    // The package has registered the units; there is nothing more to do without an
    // administrator.
    void registerService() override {}
    void openApproval() override;

private:
    Places places_;
};

}  // namespace tandrel
