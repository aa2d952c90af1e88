/*
 * Sets made-up states through the model's setters, so that views drawn afterwards show them. The
 * two location functions are a pair, the second ending what the first staged; the remote copies
 * stay in the model's list until something sets it again.
 */
#include "app/screenshots/StagedStates.hpp"

#include <utility>

namespace tandrel::screenshots {

void StagedStates::runFromTemporaryCopy(model::ProtectionModel& model) {
    model.setAppLocation(AppLocation::temporaryCopy);
}

// Works the location out afresh from the bundle's path, so no earlier value has to be remembered.
void StagedStates::runFromItsBundle(model::ProtectionModel& model) {
    model.setAppLocation(AppLocation::of(model.environment().bundle.path));
}

void StagedStates::addRemoteCopies(model::ProtectionModel& model) {
    using Location = model::Locations::Location;
    const Date now = model.environment().clock.now();
    // Works on a list that already holds the present locations and sets it once at the end; a
    // second call would add both copies again.
    auto list = model.locations().locations();

    // The path repeats the configuration's bucket and prefix, `my-backups` and `laptop`; change
    // them together.
    Location bucket;
    bucket.path = "my-backups/laptop";
    bucket.state = Location::State::current();
    bucket.lastSyncedAt = now;
    bucket.snapshotsHeld = 2;
    bucket.objectLock = ObjectLock::compliance(30);
    bucket.objectStore = S3Destination::Configuration{"https://s3.us-west-004.example.com",
                                                      "my-backups", "us-west-004", "laptop", true};
    list.push_back(std::move(bucket));

    // One backup behind fits the counts: 1 held here against 2 in the bucket. The last sync is two
    // hours back.
    Location server;
    server.path = "Backups";
    server.state = Location::State::behind(1, 41'000'000);
    server.lastSyncedAt = now.addingTimeInterval(-7200);
    server.snapshotsHeld = 1;
    server.webdav = WebDAVDestination::Configuration{
        "https://cloud.example.com/remote.php/dav/files/you/Backups"};
    list.push_back(std::move(server));

    model.locations().setLocations(std::move(list));
}

}  // namespace tandrel::screenshots
