#pragma once
// Reads the complete metadata of one item, named by its path bytes, without
// following a final symbolic link. Strict about the item's status and type, lenient
// about the rest: a link target, attribute, access list, hole map or account name
// that cannot be read is simply missing from the record.

#include "engine/fs/AccountNames.hpp"
#include "engine/fs/FileMetadata.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace tandrel::MetadataCapture {

// "could not capture metadata for <path>: <reason>".
class Error : public std::exception {
public:
    static Error pathUnavailable(std::string path, std::string reason) {
        return Error(std::move(path), std::move(reason));
    }
    const std::string& path() const { return path_; }
    const std::string& reason() const { return reason_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Error(std::string path, std::string reason);
    std::string path_;
    std::string reason_;
    std::string description_;
};

// The item's metadata; throws Error when its status cannot be read or its type is
// unknown. Account names come from `names`, which remembers them for the run.
FileMetadata capture(std::string_view path, AccountNames& names);
FileMetadata capture(std::string_view path);

}  // namespace tandrel::MetadataCapture
