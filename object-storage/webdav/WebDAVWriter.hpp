#pragma once
// The durable writer of a WebDAV destination: on commit, MKCOL for each parent
// collection, shortest first, each URL ending in "/" (405, "there already", is fine),
// then one PUT.

#include "object-storage/transport/BufferedWriter.hpp"
#include "object-storage/webdav/WebDAVDestination.hpp"

#include <memory>

namespace tandrel {

class WebDAVWriter final : public BufferedWriter {
public:
    WebDAVWriter(std::shared_ptr<const WebDAVDestination::Requests> requests, RepoPath path);

private:
    bool store(std::span<const std::uint8_t> content) override;

    std::shared_ptr<const WebDAVDestination::Requests> requests_;
};

}  // namespace tandrel
