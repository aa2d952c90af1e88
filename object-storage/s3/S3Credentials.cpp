/*
 * Turns a key pair to and from JSON text and keeps that text in a secret store under a prefixed
 * location key. Saving, loading and forgetting build the account name through the same function,
 * so they must be given the same location key. Decoding reports damaged text as nothing rather
 * than throwing.
 */
#include "object-storage/s3/S3Credentials.hpp"

#include <nlohmann/json.hpp>

namespace tandrel {

std::string S3Credentials::account(const std::string& locationKey) {
    return std::string(accountPrefix) + locationKey;
}

void S3Credentials::save(const std::string& locationKey, SecretStore& in) const {
    in.save(encoded(), account(locationKey));
}

std::optional<S3Credentials> S3Credentials::load(const std::string& locationKey,
                                                 const SecretStore& from) {
    const auto text = from.secret(account(locationKey));
    if (!text) return std::nullopt;
    return decoded(*text);
}

void S3Credentials::forget(const std::string& locationKey, SecretStore& in) noexcept {
    in.forget(account(locationKey));
}

std::string S3Credentials::encoded() const {
    // The ordered form keeps the fields in the order they are added, so equal credentials give
    // equal text.
    nlohmann::ordered_json json;
    json["accessKeyID"] = accessKeyID;
    json["secretAccessKey"] = secretAccessKey;
    if (sessionToken) json["sessionToken"] = *sessionToken;
    return json.dump();
}

std::optional<S3Credentials> S3Credentials::decoded(const std::string& text) {
    // With exceptions turned off, text that does not parse gives a discarded value, which is not
    // an object and so fails the next test.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto field = [&](const char* name) -> std::optional<std::string> {
        const auto found = json.find(name);
        if (found == json.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    auto accessKeyID = field("accessKeyID");
    auto secretAccessKey = field("secretAccessKey");
    if (!accessKeyID || !secretAccessKey) return std::nullopt;
    S3Credentials credentials{std::move(*accessKeyID), std::move(*secretAccessKey), std::nullopt};
    // A missing or null token means there is none, but one of another type, such as a number,
    // makes the whole item unreadable.
    if (const auto token = json.find("sessionToken"); token != json.end() && !token->is_null()) {
        if (!token->is_string()) return std::nullopt;
        credentials.sessionToken = token->get<std::string>();
    }
    return credentials;
}

}  // namespace tandrel
