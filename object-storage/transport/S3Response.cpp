/*
 * Builds a response from raw header pairs, lower-casing the names so that a lookup such as
 * "retry-after" works however the server spelled them.
 */
#include "object-storage/transport/S3Transport.hpp"

#include "object-storage/transport/HeaderNames.hpp"

namespace tandrel {

S3Response::S3Response(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                       std::vector<std::uint8_t> body)
    : status(status), body(std::move(body)) {
    for (const auto& [name, value] : headers)
        this->headers.emplace(HeaderNames::lowercased(name), value);
}

}  // namespace tandrel
