// One page of an S3 listing, at the root and below a prefix.
#include "object-storage/ObjectStorageFailure.hpp"
#include "object-storage/s3/S3ListParser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    for (const char* prefix : {"", "repository/data/"}) {
        try {
            (void)S3ListParser::parse(std::span(data, size), prefix);
        } catch (const ObjectStorageFailure&) {
        }
    }
    return 0;
}
