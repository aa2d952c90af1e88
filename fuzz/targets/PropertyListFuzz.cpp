// Property lists as a phone's backup folder holds them, XML or binary.
#include "platform/plist/PropertyList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const auto dictionary = PropertyListDictionary::parse(std::span(data, size));
    if (!dictionary) return 0;
    for (const char* key : {"Device Name", "Last Backup Date", "Product Type", ""}) {
        (void)dictionary->string(key);
        (void)dictionary->date(key);
    }
    return 0;
}
