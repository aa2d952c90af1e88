// The listening side of the handshake over an in-memory connection: the fuzzer writes
// every byte the other side sends, then that side hangs up. The desk offers a pairing
// code and knows one paired device, so both openings lead somewhere. Any failure the
// handshake reports is its answer; a crash, leak or hang is a finding.
#include "TandrelTransfer/ServerHandshake.hpp"
#include "TandrelTransfer/testing/MemoryTransport.hpp"
#include "core/util/Clock.hpp"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    const Date now = Date::fromUnixTime(1767601800);
    PairingDesk desk;
    desk.offerCode("123456", now);
    desk.add(PairingDesk::Device{"Phone", SecureBytes(std::vector<std::uint8_t>(32, 7)),
                                 PairingDesk::Device::Kind::phone});
    DeskBox box(std::move(desk));
    const FixedClock clock(now);
    auto [server, client] = testing::MemoryTransport::pair();
    client->sendBytes(std::span(data, size));
    client->close();
    try {
        (void)ServerHandshake::establish(server, box, clock,
                                         {[](const std::string&) {}, [](const auto&, bool) {}});
    } catch (const std::exception&) {
    }
    return 0;
}
