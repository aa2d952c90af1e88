#pragma once
// One writer at a time for each copy among the programs of this computer. Two runs
// writing one copy at once (an update still ending in a program that quits, and one of
// the program started meanwhile, or two updates of one program) would each write the
// head, the records and the key files as they found them, the later write putting back
// what the other had moved past. So whatever writes a copy holds, for as long as it
// writes, the exclusion named for the backup and the copy's place.

#include "core/model/Identifiers.hpp"
#include "platform/system/LocalExclusion.hpp"
#include "storage/Destination.hpp"

#include <memory>
#include <string>

namespace tandrel::CopyWriting {

// The exclusion's name: the backup's ID and a digest of the place, which every object
// made for that place tells alike (only letters, digits and '-').
std::string exclusionName(const Destination& copy, const RepositoryID& repository);

// Holds the exclusion of the copy at `copy` of `repository` while the result lives.
// Throws Replicator::Error::copyInUse, before anything is written, when another writer
// of this computer holds it, and Replicator::Error::notExcluded when it cannot be had.
// Never waits.
std::unique_ptr<LocalExclusion> hold(const Destination& copy, const RepositoryID& repository);

}  // namespace tandrel::CopyWriting
