/*
 * Hands batches over one by one, waiting for each one's identifiers before the next, so a failure
 * skips only the rest of its own file.
 */
#include "engine/BackupRepository.hpp"

namespace tandrel {

void BackupRepository::handOverFiles(std::vector<std::vector<HandedBatch>> files, BlobType type) {
    for (auto& file : files) {
        std::exception_ptr refused;
        for (auto& batch : file) {
            if (refused) {
                batch.named.set_exception(refused);
                continue;
            }
            try {
                const Named named =
                    handOver(std::move(batch.bytes), std::move(batch.chunks), type, batch.placed);
                // get() rethrows a failure met after handOver returned, so the catch below handles
                // both kinds alike.
                batch.named.set_value(named.get());
            } catch (...) {
                refused = std::current_exception();
                batch.named.set_exception(refused);
            }
        }
    }
}

}  // namespace tandrel
