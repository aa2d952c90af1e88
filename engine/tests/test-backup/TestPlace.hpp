#pragma once
// Where a test backup process finds its repository, given in one argument so that a
// test hands every computer the same place: a folder's path, or a JSON object naming a
// place on a WebDAV server ({"webdav": root URL, "user", "password"}) or on an S3
// server ({"s3": endpoint, "bucket", "prefix", "key", "secret"}). Each computer reaches
// the place through objects and a connection of its own.

#include "object-storage/s3/S3Destination.hpp"
#include "object-storage/transport/CurlTransport.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"
#include "storage/LocalFolderDestination.hpp"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace tandrel::testing {

inline std::string webDAVPlace(const std::string& root, const std::string& user,
                               const std::string& password) {
    return nlohmann::json{{"webdav", root}, {"user", user}, {"password", password}}.dump();
}

inline std::string s3Place(const std::string& endpoint, const std::string& bucket,
                           const std::string& prefix, const SignatureV4::Credentials& credentials) {
    return nlohmann::json{{"s3", endpoint},
                          {"bucket", bucket},
                          {"prefix", prefix},
                          {"key", credentials.accessKeyID},
                          {"secret", credentials.secretAccessKey}}
        .dump();
}

// A new destination object over the place `described`.
inline std::shared_ptr<Destination> destinationAt(const std::string& described) {
    if (!described.starts_with("{")) {
        return std::make_shared<LocalFolderDestination>(
            DestinationID(UUID::random()), DestinationKind::localFolder(), described, std::nullopt,
            LocalFolderDestination::Preparation::preparing);
    }
    const nlohmann::json place = nlohmann::json::parse(described);
    if (place.contains("webdav")) {
        return std::make_shared<WebDAVDestination>(
            DestinationID(UUID::random()),
            WebDAVDestination::Configuration{place.at("webdav").get<std::string>()},
            place.at("user").get<std::string>(), place.at("password").get<std::string>(),
            std::make_shared<CurlTransport>());
    }
    return std::make_shared<S3Destination>(
        DestinationID(UUID::random()),
        S3Destination::Configuration{place.at("s3").get<std::string>(),
                                     place.at("bucket").get<std::string>(), "us-east-1",
                                     place.at("prefix").get<std::string>(), true},
        SignatureV4::Credentials{place.at("key").get<std::string>(),
                                 place.at("secret").get<std::string>(), std::nullopt},
        std::make_shared<CurlTransport>());
}

}  // namespace tandrel::testing
