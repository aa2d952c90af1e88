#include "object-storage/webdav/WebDAVWriter.hpp"

#include "object-storage/transport/ObjectAnswers.hpp"
#include "object-storage/webdav/WebDAVRequests.hpp"

#include <chrono>
#include <thread>

namespace tandrel {

WebDAVWriter::WebDAVWriter(std::shared_ptr<const WebDAVDestination::Requests> requests,
                           RepoPath path)
    : BufferedWriter(std::move(path)), requests_(std::move(requests)) {}

bool WebDAVWriter::store(std::span<const std::uint8_t> content) {
    const Parents first = makeParents();
    S3Response put = putOnce(content);
    // A collection taken as there may have been deleted since by another client, and
    // each server refuses a PUT below a missing one its own way: 409 (RFC 4918, Apache,
    // lighttpd), 404 (rclone), 500 (nginx). So after any refusal the collections are
    // asked for again, and the PUT is sent once more only when one of them had gone.
    const bool refused = put.status < 200 || put.status >= 300;
    if (refused && first.reliedOnKnown) {
        forgetParents();
        if (makeParents().madeOne) put = putOnce(content);
    }
    ObjectAnswers::check(put);
    // WebDAV servers tell nothing of what they stored; it is read back.
    return false;
}

std::vector<std::string> WebDAVWriter::parentURLs() const {
    std::vector<std::string> urls;
    const auto& components = path().components();
    for (std::size_t length = 1; length < components.size(); ++length) {
        const auto parent = RepoPath::make(
            {components.begin(), components.begin() + static_cast<std::ptrdiff_t>(length)});
        // A collection's URL ends in "/": nginx refuses MKCOL on one without it (409).
        if (parent) urls.push_back(requests_->url(*parent) + "/");
    }
    return urls;
}

WebDAVWriter::Parents WebDAVWriter::makeParents() {
    KnownCollections& known = requests_->collections();
    Parents parents;
    for (const std::string& url : parentURLs()) {
        if (known.contains(url)) {
            parents.reliedOnKnown = true;
            continue;
        }
        const S3Response made =
            requests_->send("MKCOL", url, {}, {}, S3Transport::smallBodyLimit, true);
        const bool refused = made.status != 405 && (made.status < 200 || made.status >= 300);
        if (refused && !madeMeanwhile(url, made.status)) ObjectAnswers::check(made);
        if (made.status != 405) parents.madeOne = true;
        known.add(url);
    }
    return parents;
}

bool WebDAVWriter::madeMeanwhile(const std::string& url, int refusal) const {
    // Another writer may be making the same collection: the server refuses the one
    // that loses the race though the collection is there (Apache answers 403, its
    // mkdir having found it made), or while the other is still at work (rclone
    // answers 423, the collection locked for that moment).
    constexpr int locked = 423;
    auto pause = std::chrono::milliseconds(50);
    for (int asked = 0;; ++asked) {
        const S3Response answer = requests_->send("PROPFIND", url, {{"depth", "0"}}, {},
                                                  S3Transport::smallBodyLimit, true);
        if (answer.status >= 200 && answer.status < 300) return true;
        if (refusal != locked || asked == 5) return false;
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}

void WebDAVWriter::forgetParents() {
    for (const std::string& url : parentURLs())
        requests_->collections().forget(url);
}

S3Response WebDAVWriter::putOnce(std::span<const std::uint8_t> content) {
    return requests_->send("PUT", requests_->url(path()), {}, content, S3Transport::smallBodyLimit,
                           mayRepeat());
}

}  // namespace tandrel
