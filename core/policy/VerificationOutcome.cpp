#include "core/policy/VerificationOutcome.hpp"

#include "core/util/JSONCoding.hpp"

namespace tandrel {

JSON VerificationOutcome::encode(const JSONEncoding& encoding) const {
    JSON object = JSON::object();
    object["finishedAt"] = encoding.encode(finishedAt);
    if (verifiedAt) object["verifiedAt"] = encoding.encode(*verifiedAt);
    object["damageFound"] = damageFound;
    object["summary"] = summary;
    if (place) object["place"] = *place;
    return object;
}

VerificationOutcome VerificationOutcome::decode(const JSONDecoding& decoding) {
    return {decoding.decode<Date>("finishedAt"), decoding.decodeIfPresent<Date>("verifiedAt"),
            decoding.decode<bool>("damageFound"), decoding.decode<std::string>("summary"),
            decoding.decodeIfPresent<std::string>("place")};
}

}  // namespace tandrel
