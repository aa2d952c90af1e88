#include "object-storage/ObjectStorageFailure.hpp"

#include "core/wording/LocalizedText.hpp"

namespace tandrel {

namespace {

// The first `count` characters (code points) of UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto byte = static_cast<unsigned char>(text[index]);
        if ((byte & 0xC0) != 0x80) {
            if (characters == count) return text.substr(0, index);
            ++characters;
        }
    }
    return text;
}

}  // namespace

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

ObjectStorageFailure ObjectStorageFailure::shortRead(std::int64_t wanted, std::int64_t got) {
    ObjectStorageFailure failure(Kind::shortRead);
    failure.wanted_ = wanted;
    failure.got_ = got;
    return failure.finished();
}

ObjectStorageFailure ObjectStorageFailure::heldByObjectLock(std::string key) {
    ObjectStorageFailure failure(Kind::heldByObjectLock);
    failure.text_ = std::move(key);
    return failure.finished();
}

ObjectStorageFailure ObjectStorageFailure::finished() {
    switch (kind_) {
        case Kind::http:
            sentence_ =
                text_.empty()
                    ? localized("the storage provider answered %lld",
                                {static_cast<long long>(status_)})
                    : localized("the storage provider answered %lld: %@",
                                {static_cast<long long>(status_), firstCharacters(text_, 300)});
            break;
        case Kind::malformedResponse:
            sentence_ = localized("the storage provider sent something unreadable: %@", {text_});
            break;
        case Kind::shortRead:
            sentence_ = localized("asked for %lld bytes and received %lld",
                                  {static_cast<long long>(wanted_), static_cast<long long>(got_)});
            break;
        case Kind::heldByObjectLock:
            sentence_ = localized("the bucket is holding this until its retention expires");
            break;
    }
    return std::move(*this);
}

std::ostream& operator<<(std::ostream& stream, const ObjectStorageFailure& failure) {
    return stream << failure.sentence();
}

}  // namespace tandrel
