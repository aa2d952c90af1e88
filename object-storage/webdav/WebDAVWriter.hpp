#pragma once
// The durable writer of a WebDAV destination: on commit, MKCOL for each parent
// collection not known to exist yet, shortest first, each URL ending in "/" (405,
// "there already", is fine, and so is any refusal of a collection that is there when
// asked again), then one PUT.

#include "object-storage/transport/BufferedWriter.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tandrel {

class WebDAVWriter final : public BufferedWriter {
public:
    WebDAVWriter(std::shared_ptr<const WebDAVDestination::Requests> requests, RepoPath path);

private:
    bool store(std::span<const std::uint8_t> content) override;
    // The parents' collection URLs, shortest first.
    std::vector<std::string> parentURLs() const;
    struct Parents {
        bool reliedOnKnown = false;  // one was skipped as known to exist
        bool madeOne = false;        // one was missing and is made now
    };
    // Makes the parents not known to exist.
    Parents makeParents();
    // Whether the collection at `url`, which the server refused to make with status
    // `refusal`, is there all the same: another writer made it.
    bool madeMeanwhile(const std::string& url, int refusal) const;
    void forgetParents();
    S3Response putOnce(std::span<const std::uint8_t> content);

    std::shared_ptr<const WebDAVDestination::Requests> requests_;
};

}  // namespace tandrel
