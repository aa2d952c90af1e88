// The payloads of the signed record files, once opened: the first byte chooses the
// record, the rest is its JSON. A record read writes back to an equal record.
#include "core/model/RepositoryJSON.hpp"
#include "fuzz/targets/FuzzCheck.hpp"
#include "repository/format/CheckedPacksRecord.hpp"
#include "repository/format/HeadRecord.hpp"
#include "repository/format/HoldRecord.hpp"
#include "repository/format/ReplicaStateRecord.hpp"
#include "repository/format/RetentionRecord.hpp"
#include "repository/format/SnapshotRecord.hpp"
#include "repository/prune/Pruner.hpp"

namespace {

// As SignedFile::open reads a payload: a decoding failure of either kind is the
// record's fault, anything else a finding.
template <class Record>
void readAndWriteBack(std::span<const std::uint8_t> json) {
    using namespace tandrel;
    try {
        const auto record = RepositoryJSON::decoder().decode<Record>(json);
        const std::string written = RepositoryJSON::encoder(false).encode(record);
        if constexpr (requires { record == record; }) {
            fuzz::check(
                RepositoryJSON::decoder().decode<Record>(std::string_view(written)) == record,
                "a record reads back otherwise");
        }
    } catch (const DecodingError&) {
    } catch (const JSON::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tandrel;
    if (size == 0) return 0;
    const std::span<const std::uint8_t> json(data + 1, size - 1);
    switch (data[0] % 7) {
        case 0:
            readAndWriteBack<SnapshotRecord>(json);
            break;
        case 1:
            readAndWriteBack<HeadRecord>(json);
            break;
        case 2:
            readAndWriteBack<HoldRecord>(json);
            break;
        case 3:
            readAndWriteBack<RetentionRecord>(json);
            break;
        case 4:
            readAndWriteBack<ReplicaStateRecord>(json);
            break;
        case 5:
            readAndWriteBack<CheckedPacksRecord>(json);
            break;
        default:
            readAndWriteBack<Pruner::Mark>(json);
            break;
    }
    return 0;
}
