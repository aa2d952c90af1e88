/*
 * Decides whether a name may serve as a bucket name, with the cheap length test first so that
 * looking at the first and last character is valid.
 */
#include "object-storage/s3/BucketName.hpp"

#include <arpa/inet.h>

#include <string>

namespace tandrel::BucketName {

namespace {

bool isLetterOrDigit(char character) {
    return (character >= 'a' && character <= 'z') || (character >= '0' && character <= '9');
}

}  // namespace

bool isValid(std::string_view name) {
    if (name.size() < 3 || name.size() > 63) return false;
    if (!isLetterOrDigit(name.front()) || !isLetterOrDigit(name.back())) return false;
    for (const char character : name) {
        if (!isLetterOrDigit(character) && character != '.' && character != '-') return false;
    }
    for (const std::string_view pair : {"..", ".-", "-."}) {
        if (name.find(pair) != std::string_view::npos) return false;
    }
    in_addr address{};
    return ::inet_pton(AF_INET, std::string(name).c_str(), &address) != 1;
}

}  // namespace tandrel::BucketName
