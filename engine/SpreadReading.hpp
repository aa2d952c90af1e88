#pragma once
// Reading one long slice of a file on a few threads at once (internal to the engine).
// A file in the page cache costs its reader the copy into the slice, and one thread
// copies at about the pace that the rest of a run takes bytes in on all the others:
// the file whose turn it is would keep the sealing threads waiting.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tandrel::SpreadReading {

// As RawPOSIX::readAt: how many bytes were read from `offset` on into `into`, in order,
// or -1 with errno when nothing could be. Fewer than `count` at the end of the file, or
// where one part came up short: the bytes after it are not counted, and a further read
// reads them again. A short count alone never means the file ended.
ssize_t readAt(int fd, std::uint8_t* into, std::size_t count, std::uint64_t offset);

}  // namespace tandrel::SpreadReading
