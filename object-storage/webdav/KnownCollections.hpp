#pragma once
// The collections of a WebDAV server known to exist, by URL: a writer makes a parent
// collection once per destination instead of before every PUT. What is known can go
// stale (another client may delete a collection), so a PUT the server refuses for a
// missing parent forgets what it relied on and makes the collections again.
// Thread-safe.

#include <mutex>
#include <string>
#include <unordered_set>

namespace tandrel {

class KnownCollections {
public:
    bool contains(const std::string& url) const;
    void add(const std::string& url);
    // Forgets `url` and every collection below it.
    void forget(const std::string& url);

private:
    mutable std::mutex mutex_;
    std::unordered_set<std::string> urls_;
};

}  // namespace tandrel
