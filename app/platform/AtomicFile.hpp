#pragma once
// Replaces a whole file at once, so a reader sees the old contents or the new ones,
// never a mixture: the bytes go to a temporary file beside it, are flushed to the disk
// and renamed over it.

#include <string>
#include <string_view>

namespace tandrel::qtplatform::AtomicFile {

// False when the file could not be written; the old file then stays as it was.
bool write(const std::string& path, std::string_view bytes);

}  // namespace tandrel::qtplatform::AtomicFile
