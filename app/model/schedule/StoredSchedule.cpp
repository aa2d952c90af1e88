/*
 * Writes the place into the same JSON object as the schedule's own fields and reads both back from
 * there.
 */
#include "app/model/schedule/StoredSchedule.hpp"

#include "core/util/JSONCoding.hpp"

namespace tandrel::model {

JSON StoredSchedule::encode(const JSONEncoding& encoding) const {
    JSON object = schedule.encode(encoding);
    if (place) {
        object["place"] = *place;
        if (placeOnServer) object["placeOnServer"] = true;
    }
    return object;
}

StoredSchedule StoredSchedule::decode(const JSONDecoding& decoding) {
    // A missing flag reads as false, so encode can leave it out.
    return {BackupSchedule::decode(decoding), decoding.decodeIfPresent<std::string>("place"),
            decoding.decodeIfPresent<bool>("placeOnServer").value_or(false)};
}

}  // namespace tandrel::model
