// The listening side of the handshake over an in-memory connection whose other side
// sends the fuzzer's bytes and then hangs up. The desk offers a pairing code and knows
// one paired device, so both openings lead somewhere. Any failure the handshake
// reports is its answer; a crash, leak or hang is a finding.
#include "core/util/Clock.hpp"
#include "transfer/NetworkLink.hpp"
#include "transfer/ServerHandshake.hpp"

#include <exception>

namespace {

using namespace tandrel;

// Takes what the listening side sends as a connection would (its limits checked) and
// answers each receive with the next whole frame of the script; hung up after it.
class ScriptedPeer final : public FrameTransport {
public:
    explicit ScriptedPeer(std::span<const std::uint8_t> script)
        : incoming_(script.begin(), script.end()) {}

    void send(const Frame& frame) override {
        if (closed_) throw NetworkLink::Error::closed();
        (void)frame.encoded(Frame::Limits::outermost);
    }
    Frame receive() override { return receive(Frame::Limits::plain); }
    Frame receive(const Frame::Limits& limits) override {
        if (!closed_) {
            if (auto frame = Frame::take(incoming_, limits)) return std::move(*frame);
        }
        throw NetworkLink::Error::closed();
    }
    void close() noexcept override { closed_ = true; }

private:
    std::vector<std::uint8_t> incoming_;
    bool closed_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Date now = Date::fromUnixTime(1767601800);
    PairingDesk desk;
    desk.offerCode("123456", now);
    desk.add(PairingDesk::Device{"Phone", SecureBytes(std::vector<std::uint8_t>(32, 7)),
                                 PairingDesk::Device::Kind::phone});
    DeskBox box(std::move(desk));
    const FixedClock clock(now);
    const auto peer = std::make_shared<ScriptedPeer>(std::span(data, size));
    try {
        (void)ServerHandshake::establish(peer, box, clock,
                                         {[](const std::string&) {}, [](const auto&, bool) {}});
    } catch (const std::exception&) {
    }
    return 0;
}
