#include "app/platform/PamAuthenticator.hpp"

#include <security/pam_appl.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tandrel::qtplatform {
namespace {

// Overwrites a secret in a way the compiler may not leave out.
void wipe(std::string& secret) {
    volatile char* bytes = secret.data();
    for (std::size_t index = 0; index < secret.size(); ++index)
        bytes[index] = 0;
    secret.clear();
}

struct Conversation {
    const PamAuthenticator::Prompt* prompt;
    const std::string* reason;
    bool* cancelled;
};

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
    if (count <= 0) return PAM_CONV_ERR;
    const auto& conversation = *static_cast<Conversation*>(data);
    auto* replies = static_cast<pam_response*>(
        std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int index = 0; index < count; ++index) {
        const pam_message* message = messages[index];
        if (message->msg_style != PAM_PROMPT_ECHO_OFF && message->msg_style != PAM_PROMPT_ECHO_ON)
            continue;  // information and error lines need no answer
        std::optional<std::string> secret =
            (*conversation.prompt)(message->msg ? message->msg : "", *conversation.reason);
        if (!secret) {
            *conversation.cancelled = true;
            for (int done = 0; done < index; ++done) {
                if (replies[done].resp) {
                    std::memset(replies[done].resp, 0, std::strlen(replies[done].resp));
                    std::free(replies[done].resp);
                }
            }
            std::free(replies);
            return PAM_CONV_ERR;
        }
        // PAM takes this copy and frees it; ours is wiped at once.
        replies[index].resp = ::strdup(secret->c_str());
        wipe(*secret);
        if (!replies[index].resp) {
            std::free(replies);
            return PAM_BUF_ERR;
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

}  // namespace

PamAuthenticator::PamAuthenticator(std::string service, std::string user, Prompt prompt)
    : service_(std::move(service)), user_(std::move(user)), prompt_(std::move(prompt)) {}

bool PamAuthenticator::available() {
    // Whether an account has a password at all cannot be told without asking for it,
    // so the machine counts as able to lock whenever PAM can start the service.
    if (user_.empty()) return false;
    pam_handle_t* handle = nullptr;
    const pam_conv conversation{nullptr, nullptr};
    const int started = ::pam_start(service_.c_str(), user_.c_str(), &conversation, &handle);
    if (handle) ::pam_end(handle, started);
    return started == PAM_SUCCESS;
}

bool PamAuthenticator::authenticate(const std::string& reason) {
    cancelled_ = false;
    if (user_.empty() || !prompt_) return false;
    Conversation data{&prompt_, &reason, &cancelled_};
    const pam_conv conversation{&converse, &data};
    pam_handle_t* handle = nullptr;
    int result = ::pam_start(service_.c_str(), user_.c_str(), &conversation, &handle);
    if (result == PAM_SUCCESS) result = ::pam_authenticate(handle, 0);
    if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, 0);
    if (handle) ::pam_end(handle, result);
    return result == PAM_SUCCESS;
}

std::string PamAuthenticator::currentUser() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? std::string(entry->pw_name) : std::string();
}

}  // namespace tandrel::qtplatform
