// The multistatus answer of a WebDAV folder listing, with and without the root's address.
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/webdav/WebDAVListParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    static const auto root = WebAddress::parse("https://dav.example.test:8443/dav/repo");
    for (const auto& address : {std::optional<WebAddress>(), root}) {
        try {
            (void)WebDAVListParser::parse(std::span(data, size), "/dav/repo", address);
        } catch (const ObjectStorageFailure&) {
        }
    }
    return 0;
}
