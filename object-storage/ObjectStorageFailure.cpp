/*
 * Turns a failed exchange with an object storage service into a failure that carries a sentence
 * for a person, a technical detail line and a coarse class of trouble. The factories store what
 * their kind needs and end in finished(), which composes the localized sentence once; trouble(),
 * details() and particulars() work from the stored status and text when asked. S3's error code is
 * found by plain text search in the reply body, not by parsing it, so a body without such an
 * element leaves the status to decide.
 */
#include "object-storage/ObjectStorageFailure.hpp"

#include "core/wording/LocalizedText.hpp"
#include "object-storage/transport/XMLText.hpp"

namespace tandrel {

namespace {

// Counted in code points, so the shown text can take more bytes than this.
constexpr std::size_t shownCharacters = 300;

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        // Continuation bytes (10xxxxxx) are not counted, and the cut falls where the next
        // character begins, so none is split. For "aéb" and a count of 2, the cut comes at index
        // 3, before "b", and keeps the three bytes of "aé".
        if ((byte & 0xC0) != 0x80) {
            if (characters == count) return text.substr(0, index);
            ++characters;
        }
    }
    return text;
}

std::string trimmed(std::string_view text) {
    const auto blank = [](char character) {
        return character == ' ' || character == '\t' || character == '\r' || character == '\n';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The text of the first element with that exact tag, decoded and on one line.
std::string element(std::string_view body, std::string_view tag) {
    // The tag must stand bare: <Code> is found, but the same tag with attributes or a namespace
    // prefix is not, and gives empty text.
    const std::string opening = "<" + std::string(tag) + ">";
    const std::string closing = "</" + std::string(tag) + ">";
    const auto open = body.find(opening);
    if (open == std::string_view::npos) return {};
    const auto start = open + opening.size();
    // Searched from the end of the opening tag, so a closing tag standing earlier in the body
    // cannot match. An element cut off before its end counts as absent.
    const auto close = body.find(closing, start);
    if (close == std::string_view::npos) return {};
    std::string text = XMLText::decoded(body.substr(start, close - start));
    // Done after decoding, so line breaks that decoding brings out are flattened as well.
    for (char& character : text)
        if (character == '\r' || character == '\n' || character == '\t') character = ' ';
    return trimmed(text);
}

// What of an error body a person reads: S3's "Code: Message", the first line of
// plain text, or nothing for markup (a server's HTML page) and control bytes.
std::string summary(const std::string& body) {
    std::string line;
    // The code wins over everything else in the body, and stands alone when the message is absent
    // or empty.
    if (const std::string code = element(body, "Code"); !code.empty()) {
        const std::string message = element(body, "Message");
        line = message.empty() ? code : code + ": " + message;
    } else if (body.find('<') == std::string::npos) {
        const std::string text = trimmed(body);
        line = trimmed(text.substr(0, text.find_first_of("\r\n")));
    }
    // The cast to unsigned matters: where char is signed, the bytes of UTF-8 letters would be
    // negative and pass for control bytes, emptying the line.
    for (char& character : line) {
        if (character == '\t') character = ' ';
        // Binary is no line of text.
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F) return {};
    }
    return firstCharacters(line, shownCharacters);
}

}  // namespace

// Other 5xx statuses, such as 501 or 507, do not count as passing.
bool ObjectStorageFailure::statusMayPass(int status) {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

StorageServiceFailure::Trouble ObjectStorageFailure::trouble() const noexcept {
    if (kind_ != Kind::http) return Trouble::other;
    if (statusMayPass(status_)) return Trouble::passing;
    // A write or a listing below a folder that is not there: 404, or 409 where the
    // folder above is missing (WebDAV), 410 where it went.
    if (status_ == 404 || status_ == 409 || status_ == 410) return Trouble::missingPlace;
    // Has to come before the general 403 test below, which would otherwise report a wrong clock as
    // refused access.
    if (status_ == 403 && element(text_, "Code") == "RequestTimeTooSkewed") return Trouble::clock;
    if (status_ == 401 || status_ == 403) return Trouble::refused;
    return Trouble::other;
}

// The body is kept whole, because trouble() searches it again for the code; shortening happens in
// details().
ObjectStorageFailure ObjectStorageFailure::http(int status, std::string body) {
    ObjectStorageFailure failure(Kind::http);
    failure.status_ = status;
    failure.text_ = std::move(body);
    return failure.finished();
}

ObjectStorageFailure ObjectStorageFailure::malformedResponse(std::string text) {
    ObjectStorageFailure failure(Kind::malformedResponse);
    failure.text_ = std::move(text);
    return failure.finished();
}

ObjectStorageFailure ObjectStorageFailure::longRead(std::int64_t wanted) {
    ObjectStorageFailure failure(Kind::longRead);
    failure.wanted_ = wanted;
    return failure.finished();
}

// The key goes into the text that details() shows; the sentence does not name it.
ObjectStorageFailure ObjectStorageFailure::heldByObjectLock(std::string key) {
    ObjectStorageFailure failure(Kind::heldByObjectLock);
    failure.text_ = std::move(key);
    return failure.finished();
}

namespace {

// What a status (and S3's error code, where one came) says, in words: the status and
// the code themselves are kept in details() for a diagnosis.
std::string httpSentence(int status, const std::string& code) {
    // A redirect is never followed: a request signed for one address would carry its
    // keys or be refused at another.
    if (status >= 300 && status < 400)
        return localized(
            "the storage service sent Tandrel somewhere else, which Tandrel does not follow; "
            "check the address");
    if (status == 429 || code == "SlowDown")
        return localized("the storage service asked Tandrel to slow down");
    // The codes are tested before the status because they say more: a 403 with this code blames
    // the secret key, while a bare 403 speaks of refused access.
    if (code == "SignatureDoesNotMatch")
        return localized("the storage service refused the secret key");
    if (code == "InvalidAccessKeyId")
        return localized("the storage service does not know the access key");
    if (code == "RequestTimeTooSkewed")
        return localized(
            "the storage service refused the request because this computer's clock is wrong");
    if (code == "NoSuchBucket") return localized("the storage service has no bucket by that name");
    switch (status) {
        case 401:
            return localized("the storage service refused the login");
        case 403:
            return localized("the storage service refused access");
        case 404:
        case 410:
            return localized("the storage service has nothing at that address");
        case 409:
            return localized("the storage service has no folder there");
        case 413:
        case 507:
            return localized("the storage service has no room for this");
        case 416:
            return localized("the storage service holds less of the file than was asked for");
        case 500:
            return localized("the storage service failed while answering");
        case 502:
        case 504:
            return localized("a gateway in front of the storage service could not reach it");
        case 503:
            return localized("the storage service is not available for the moment");
        default:
            break;
    }
    // Catches the 5xx statuses not named above, such as 501; what is left after it, such as 400,
    // counts as a refused request.
    if (status >= 500) return localized("the storage service failed while answering");
    return localized("the storage service refused the request");
}

}  // namespace

// Gives the sentence unless it says no more than the class of trouble does. A 403 without a known
// code yields the same sentence as the bare status, so nothing is returned; a 404 with
// NoSuchBucket yields a different one, which is.
std::optional<std::string> ObjectStorageFailure::particulars() const {
    const Trouble kind = trouble();
    const bool plain = kind_ == Kind::http &&
                       (kind == Trouble::missingPlace || kind == Trouble::refused) &&
                       sentence_ == httpSentence(status_, {});
    if (plain) return std::nullopt;
    return sentence_;
}

// Call it last, once the status, text or wanted size is set, since the sentence is built from
// them. It moves the object out, so the local one must not be used afterwards.
ObjectStorageFailure ObjectStorageFailure::finished() {
    switch (kind_) {
        case Kind::http:
            sentence_ = httpSentence(status_, element(text_, "Code"));
            break;
        case Kind::malformedResponse:
            sentence_ = localized("the storage service sent something unreadable: %@", {text_});
            break;
        case Kind::longRead:
            sentence_ = localized("asked for %lld bytes and received more",
                                  {static_cast<long long>(wanted_)});
            break;
        case Kind::heldByObjectLock:
            sentence_ = localized("the bucket is holding this until its retention expires");
            break;
    }
    return std::move(*this);
}

std::string ObjectStorageFailure::details() const {
    switch (kind_) {
        case Kind::http: {
            // An HTML error page gives an empty summary, leaving just "HTTP 502"; an S3 body gives
            // a line like "HTTP 403: AccessDenied: Access Denied".
            const std::string shown = summary(text_);
            return "HTTP " + std::to_string(status_) + (shown.empty() ? "" : ": " + shown);
        }
        case Kind::malformedResponse:
            return text_;
        case Kind::longRead:
            return "more than " + std::to_string(wanted_) + " bytes";
        case Kind::heldByObjectLock:
            return "object lock on " + text_;
    }
    return {};
}

// The other kinds have no status to report, so they give nothing here even though details() has
// text for them.
std::optional<std::string> ObjectStorageFailure::answer() const {
    if (kind_ != Kind::http) return std::nullopt;
    return details();
}

// Prints the sentence for a person; the HTTP status has to be asked for through details().
std::ostream& operator<<(std::ostream& stream, const ObjectStorageFailure& failure) {
    return stream << failure.sentence();
}

}  // namespace tandrel
