#pragma once
// How maintenance writes a whole repository file: one fresh durable writer, all the
// bytes, then commit. A failure is passed on unchanged and the unfinished writer is
// dropped, which discards what it wrote.

#include "storage/Destination.hpp"

#include <span>

namespace tandrel::MaintenanceWrite {

inline void whole(std::span<const std::uint8_t> bytes, const RepoPath& to, Destination& on) {
    std::unique_ptr<DurableWriter> writer = on.openWrite(to);
    writer->write(bytes);
    writer->commit();
}

}  // namespace tandrel::MaintenanceWrite
