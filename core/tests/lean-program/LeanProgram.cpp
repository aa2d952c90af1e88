// A program built as the privileged helper will be: on the core and the base
// platform layer only, calling nothing of the keyring, property lists, ICU's
// formatting or OpenSSL. Its test checks that it loads none of their libraries.
#include "core/util/ByteCursor.hpp"
#include "core/util/Date.hpp"
#include "core/util/Hex.hpp"
#include "core/util/PathText.hpp"

#include <cstdio>
#include <vector>

int main() {
    using namespace tandrel;
    const std::vector<std::uint8_t> bytes{0x01, 0x02, 0x03, 0x04};
    ByteCursor cursor(bytes);
    const auto value = cursor.takeUInt32();
    const std::string path = PathText::standardizing("~/backups/../folder");
    std::printf("%s %u %s %.0f\n", Hex::encode(bytes).c_str(), value, path.c_str(),
                Date(0).timeIntervalSinceReferenceDate);
    return path.empty() ? 1 : 0;
}
