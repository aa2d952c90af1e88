#pragma once
// A predictable stand-in for the secure random source, linked into the format
// document's test program only, so that the nonces our writers draw are known and the
// worked examples can be compared byte for byte. Every draw continues a counting
// sequence: the byte after `next` is next + 1, wrapping after ff.

#include <cstdint>

namespace tandrel::testing::ScriptedRandom {

// The next byte the source hands out.
void continueFrom(std::uint8_t next);

}  // namespace tandrel::testing::ScriptedRandom
