#pragma once
// How a restore names its entries and words what it could not put back, and the
// metadata record it puts back (internal to the restore module).

#include "engine/fs/FileMetadata.hpp"
#include "engine/fs/MetadataApply.hpp"
#include "repository/format/TreeObject.hpp"
#include "restore/RestoreCoordinator.hpp"
#include "restore/SafeName.hpp"

#include <cstdint>
#include <span>
#include <string>

namespace tandrel::restore_detail {

// The entry's names below the restore folder as text, joined with "/".
std::string display(std::span<const SafeName> parent, std::span<const std::uint8_t> name);
// The record that metadata apply needs, rebuilt from a tree entry.
FileMetadata metadata(const TreeObject::Entry& entry);
// One row per attribute that was not fully put back.
void recordOutcomes(const MetadataApply::Report& report, const std::string& display,
                    RestoreCoordinator::Result& into);

}  // namespace tandrel::restore_detail
