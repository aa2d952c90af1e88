#pragma once
// The one error of the object-storage and WebDAV destinations, their transport and
// their listing parsers when a server answers badly. Its description is the sentence
// the application shows after its own lead-in.

#include "storage/StorageServiceFailure.hpp"

#include <cstdint>
#include <ostream>
#include <string>

namespace tandrel {

class ObjectStorageFailure : public StorageServiceFailure {
public:
    enum class Kind { http, malformedResponse, longRead, heldByObjectLock };

    // The server answered with a status that is not success; `body` is its whole text.
    static ObjectStorageFailure http(int status, std::string body);
    // The answer could not be read; `text` says what it was.
    static ObjectStorageFailure malformedResponse(std::string text);
    // A ranged read answered with more than the range; the rest was never read.
    static ObjectStorageFailure longRead(std::int64_t wanted);
    // A deletion that the bucket's object lock refused; `key` is the full object key.
    static ObjectStorageFailure heldByObjectLock(std::string key);

    // Whether a status means a moment's trouble of the server (500, 502, 503, 504, 429)
    // rather than an answer to the request itself.
    static bool statusMayPass(int status);

    Kind kind() const { return kind_; }
    Trouble trouble() const noexcept override;
    // Nothing for a bare missing place or refusal, which the status alone says.
    std::optional<std::string> particulars() const override;
    int status() const { return status_; }
    // The body of `http`, the text of `malformedResponse`, the key of `heldByObjectLock`.
    const std::string& text() const { return text_; }
    std::int64_t wanted() const { return wanted_; }
    std::int64_t got() const { return got_; }

    // One sentence on one line, in words: never a status, an S3 error code or a path.
    const std::string& sentence() const { return sentence_; }
    // The technical account for a log or a diagnosis: the status with S3's error code
    // and message, or the first line of plain text, at most 300 characters (markup, as
    // an HTML error page, is never shown); the text of the other cases.
    std::string details() const;
    // details() of an answer with a status; nothing for the other cases.
    std::optional<std::string> answer() const override;
    const char* what() const noexcept override { return sentence_.c_str(); }

    friend bool operator==(const ObjectStorageFailure& left, const ObjectStorageFailure& right) {
        return left.kind_ == right.kind_ && left.status_ == right.status_ &&
               left.text_ == right.text_ && left.wanted_ == right.wanted_ &&
               left.got_ == right.got_;
    }

private:
    explicit ObjectStorageFailure(Kind kind) : kind_(kind) {}
    ObjectStorageFailure finished();

    Kind kind_;
    int status_ = 0;
    std::string text_;
    std::int64_t wanted_ = 0;
    std::int64_t got_ = 0;
    std::string sentence_;
};

std::ostream& operator<<(std::ostream& stream, const ObjectStorageFailure& failure);

}  // namespace tandrel
