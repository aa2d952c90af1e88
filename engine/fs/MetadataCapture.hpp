#pragma once
// Reads the complete metadata of one item, named by its path bytes, without
// following a final symbolic link. Strict about the item's status and type, lenient
// about the rest: a link target, attribute, access list, hole map or account name
// that cannot be read is simply missing from the record.

#include "engine/fs/AccountNames.hpp"
#include "engine/fs/FileMetadata.hpp"
#include "engine/fs/PathError.hpp"
#include "engine/fs/RawPOSIX.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace tandrel::MetadataCapture {

// "could not capture metadata for <path>: <reason>".
class Error : public PathError {
public:
    static Error pathUnavailable(std::string path, std::string reason) {
        return Error(std::move(path), std::move(reason));
    }

private:
    Error(std::string path, std::string reason)
        : PathError("could not capture metadata for ", std::move(path), std::move(reason)) {}
};

// The item's metadata; throws Error when its status cannot be read or its type is
// unknown. Account names come from `names`, which remembers them for the run.
FileMetadata capture(std::string_view path, AccountNames& names);
FileMetadata capture(std::string_view path);
// The same for an item named relative to an open folder (how the scanner reaches it).
FileMetadata capture(const RawPOSIX::Place& place, AccountNames& names);
// The same with the item's status already read (by lstat of the same place), so
// the scanner, which examines each item before capturing it, asks for it once.
FileMetadata capture(const RawPOSIX::Place& place, const RawPOSIX::Status& status,
                     AccountNames& names);

}  // namespace tandrel::MetadataCapture
