/*
 * Keeps a set of URLs under one mutex; each call locks for itself, so contains() followed by add()
 * is not one step.
 */
#include "object-storage/webdav/KnownCollections.hpp"

#include <iterator>

namespace tandrel {

bool KnownCollections::contains(const std::string& url) const {
    const std::lock_guard lock(mutex_);
    return urls_.contains(url);
}

void KnownCollections::add(const std::string& url) {
    const std::lock_guard lock(mutex_);
    urls_.insert(url);
}

void KnownCollections::forget(const std::string& url) {
    // The closing slash spares siblings: forgetting "/a" drops "/a/b" but not "/ab".
    const std::string below = url.ends_with('/') ? url : url + "/";
    const std::lock_guard lock(mutex_);
    for (auto known = urls_.begin(); known != urls_.end();) {
        if (*known == url || known->starts_with(below)) {
            known = urls_.erase(known);
        } else {
            ++known;
        }
    }
}

}  // namespace tandrel
