// The requests a transfer server serves against the destination it offers: frames
// of wire bytes, each request served against a local folder in a scratch folder of
// its own. Whatever the requests name, nothing appears beside that folder.
#include "core/util/JSONCoding.hpp"
#include "fuzz/targets/FuzzCheck.hpp"
#include "fuzz/targets/ScratchFolder.hpp"
#include "storage/LocalFolderDestination.hpp"
#include "transfer/DestinationWire.hpp"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// <scratch>/served is the folder the destination offers; <scratch> must hold nothing else.
bool holdsOnlyTheServedFolder(const fs::path& scratch) {
    for (const auto& entry : fs::directory_iterator(scratch)) {
        if (entry.path() != scratch / "served") return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    static const fuzz::ScratchFolder scratch;
    const fs::path served = scratch.path() / "served";
    std::error_code ignored;
    fs::remove_all(served, ignored);
    LocalFolderDestination destination(
        DestinationID(UUID(UUID::Bytes{})), DestinationKind::localFolder(), served.string(),
        std::nullopt, LocalFolderDestination::Preparation::preparing);
    std::vector<std::uint8_t> wire(data, data + size);
    try {
        while (auto frame = Frame::take(wire, Frame::Limits::plain)) {
            try {
                const auto request = DestinationWire::request(*frame);
                // Small parts, so that the limits on large answers are reached too.
                (void)DestinationWire::serve(request, frame->payload, destination, 4096);
            } catch (const DecodingError&) {
            }
        }
    } catch (const Frame::Error&) {
    }
    fuzz::check(holdsOnlyTheServedFolder(scratch.path()),
                "a request made something outside its folder");
    return 0;
}
