#pragma once
// Authentication of the machine's owner through PAM, under the service "tandrel"
// (whose file includes common-auth), for the user running the application. The
// password is asked by a prompt the caller hands in (the password dialog); it goes
// straight to PAM, is never kept or logged, and every buffer that held it is wiped.

#include "app/platform/Authenticator.hpp"

#include <functional>
#include <optional>
#include <string>

namespace tandrel::qtplatform {

class PamAuthenticator final : public Authenticator {
public:
    // Asks for a secret with PAM's message; nothing when the user cancelled. The
    // returned text is wiped by the authenticator once PAM has it.
    using Prompt = std::function<std::optional<std::string>(const std::string& message,
                                                            const std::string& reason)>;

    static constexpr const char* serviceName = "tandrel";

    PamAuthenticator(std::string service, std::string user, Prompt prompt);

    bool available() override;
    bool authenticate(const std::string& reason) override;
    bool lastWasCancelled() const override { return cancelled_; }

    // The name of the user running the application.
    static std::string currentUser();

private:
    std::string service_;
    std::string user_;
    Prompt prompt_;
    bool cancelled_ = false;
};

}  // namespace tandrel::qtplatform
