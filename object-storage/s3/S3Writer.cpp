/*
 * Uploads the buffered object with a single PUT and reports whether the answer's tag proves the
 * stored bytes.
 */
#include "object-storage/s3/S3Writer.hpp"

#include "object-storage/s3/S3Requests.hpp"
#include "object-storage/s3/StoredDigest.hpp"
#include "object-storage/transport/ObjectAnswers.hpp"

namespace tandrel {

// The path has already moved into the base class, so the key is read back through this->path();
// requests_ is declared before key_ and is therefore ready.
S3Writer::S3Writer(std::shared_ptr<const S3Destination::Requests> requests, RepoPath path)
    : BufferedWriter(std::move(path)),
      requests_(std::move(requests)),
      key_(requests_->key(this->path())) {}

void S3Writer::prepareContent(std::span<const std::uint8_t> content) {
    md5_ = MD5::hash(content);
}

bool S3Writer::store(std::span<const std::uint8_t> content) {
    const S3Response answer = requests_->send(
        "PUT", key_, {}, {}, content, S3Transport::smallBodyLimit, mayRepeat(), knownSHA256());
    ObjectAnswers::check(answer);
    // Without a known SHA-256 the content's MD5 is worked out here; otherwise the one from
    // prepareContent is compared.
    if (!knownSHA256()) return StoredDigest::confirms(answer, content);
    return StoredDigest::confirms(answer, md5_);
}

}  // namespace tandrel
