// One handshake message: read, it writes back to an equal message.
#include "fuzz/targets/FuzzCheck.hpp"
#include "transfer/HandshakeMessage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    try {
        const auto message = HandshakeMessage::decoded(fuzz::text(std::span(data, size)));
        fuzz::check(HandshakeMessage::decoded(message.encoded()) == message,
                    "a handshake message reads back otherwise");
    } catch (const DecodingError&) {
    }
    return 0;
}
