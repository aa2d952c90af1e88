#include "repository/Repository.hpp"

namespace tandrel {

void Repository::write(std::span<const std::uint8_t> bytes, const RepoPath& to, Destination& on,
                       Repeats repeats) {
    // No cancel() on failure: a writer dropped unfinished discards its own work, and
    // what a crash leaves behind goes at the next read-write opening.
    std::unique_ptr<DurableWriter> writer = on.openWrite(to);
    if (repeats == Repeats::harmless) writer->allowRepeats();
    writer->write(bytes);
    writer->commit();
}

}  // namespace tandrel
