#include "object-storage/webdav/WebDAVWriter.hpp"

#include "object-storage/transport/ObjectAnswers.hpp"
#include "object-storage/webdav/WebDAVRequests.hpp"

namespace tandrel {

WebDAVWriter::WebDAVWriter(std::shared_ptr<const WebDAVDestination::Requests> requests,
                           RepoPath path)
    : BufferedWriter(std::move(path)), requests_(std::move(requests)) {}

bool WebDAVWriter::store(std::span<const std::uint8_t> content) {
    const auto& components = path().components();
    for (std::size_t length = 1; length < components.size(); ++length) {
        const auto parent = RepoPath::make(
            {components.begin(), components.begin() + static_cast<std::ptrdiff_t>(length)});
        if (!parent) continue;
        // A collection's URL ends in "/": nginx refuses MKCOL on one without it (409).
        const S3Response made = requests_->send("MKCOL", requests_->url(*parent) + "/", {}, {},
                                                S3Transport::smallBodyLimit, true);
        if (made.status == 405) continue;
        ObjectAnswers::check(made);
    }
    ObjectAnswers::check(requests_->send("PUT", requests_->url(path()), {}, content,
                                         S3Transport::smallBodyLimit,
                                         RetryPolicy::namesItsContent(path())));
    // WebDAV servers tell nothing of what they stored; it is read back.
    return false;
}

}  // namespace tandrel
