/*
 * Maps an object store's answer to one sentence of advice, by status first and, for a 403 only, by
 * the error code found in the body.
 */
#include "core/wording/ObjectStoreAdvice.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

std::string ObjectStoreAdvice::sentence(std::int64_t status, std::string_view body) {
    if (status == 404)
        return localized("The storage provider has no bucket by that name in that region.");
    if (status != 403) return localized("The storage provider answered %lld.", {status});
    // The body is searched as plain text, not parsed, so the code is found wherever it stands. An
    // empty body matches neither code and gets the general 403 sentence at the end.
    if (body.find("SignatureDoesNotMatch") != std::string_view::npos) {
        return localized(
            "The storage provider refused the key. Check the secret key was pasted whole, and "
            "that the region matches the bucket.");
    }
    if (body.find("RequestTimeTooSkewed") != std::string_view::npos) {
        return localized(
            "The storage provider refused the request because this computer's clock is too far "
            "out. Set the date and time automatically, then try again.");
    }
    return localized(
        "The storage provider refused the key. It may lack permission to write to this bucket.");
}

}  // namespace tandrel
