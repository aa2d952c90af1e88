/*
 * Works out whether the recovery-key question is due and records what the user answered. The
 * recording methods leave the current value alone and return a changed copy, so the caller has to
 * keep that copy for an answer to count. shouldAsk reads the dates those copies carry, and encode
 * and decode take the same fields to JSON and back.
 */
#include "core/policy/KeyReminder.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

// With no answer on record the first question falls due 182 days after creation, so the 30-day
// bound decides nothing there. It matters when a reference date lies more than 152 days before
// backupCreated.
bool KeyReminder::shouldAsk(Date now, Date backupCreated) const {
    if (declinedToCheck) return false;
    // Written so that a difference that is not a number never asks.
    if (!(now.timeIntervalSince(backupCreated) >= settlingIn)) return false;
    // A confirmation wins even over a later question left unanswered.
    const Date reference = lastConfirmed ? *lastConfirmed : lastAsked ? *lastAsked : backupCreated;
    return now.timeIntervalSince(reference) >= askEvery;
}

// A decline is carried over unchanged, so confirming does not make the questions start again.
KeyReminder KeyReminder::confirmed(Date at) const {
    KeyReminder updated = *this;
    updated.lastConfirmed = at;
    updated.lastAsked = at;
    return updated;
}

// This does not move the reference date once a confirmation exists: confirmed on day 0 and asked
// on day 182, shouldAsk is still true on day 183.
KeyReminder KeyReminder::asked(Date at) const {
    KeyReminder updated = *this;
    updated.lastAsked = at;
    return updated;
}

KeyReminder KeyReminder::declined() const {
    KeyReminder updated = *this;
    updated.declinedToCheck = true;
    return updated;
}

const std::string& KeyReminder::question() {
    static const std::string text = localized(
        "Do you still have your recovery key? It opens this backup on any computer, and nobody, "
        "including us, can produce another. Now is a good moment to check where you put it.");
    return text;
}

const std::string& KeyReminder::cannotFindIt() {
    static const std::string text = localized(
        "The old key cannot be shown again, because it was never stored anywhere. While this "
        "backup is open on this computer, Tandrel can make you a new one, and both will work. If "
        "you lose this computer before doing that, the backup cannot be opened by anybody.");
    return text;
}

JSON KeyReminder::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    if (lastConfirmed) object["lastConfirmed"] = encoding.encode(*lastConfirmed);
    if (lastAsked) object["lastAsked"] = encoding.encode(*lastAsked);
    object["declinedToCheck"] = declinedToCheck;
    return object;
}

KeyReminder KeyReminder::decode(const JSONDecoding& decoding) {
    // The values fill the fields by position, so swapping the two date fields in the struct would
    // swap their contents without a compile error.
    return {decoding.decodeIfPresent<Date>("lastConfirmed"),
            decoding.decodeIfPresent<Date>("lastAsked"), decoding.decode<bool>("declinedToCheck")};
}

}  // namespace tandrel
