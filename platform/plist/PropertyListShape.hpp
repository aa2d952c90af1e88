#pragma once
// Checks made on a property list's bytes before the parser sees them. The parser
// descends recursively and copies objects that a binary list references more than
// once, so a crafted file could exhaust the stack or memory; these checks walk the
// structure without recursion and refuse what would.

#include <cstdint>
#include <span>

namespace tandrel::PropertyListShape {

// A binary list whose trailer, offset table and container references lie within
// the bytes, whose nesting from the top object is at most `maximumDepth` levels,
// and whose tree, with shared objects counted once per reference, has no more
// nodes than the list has bytes (so a cycle or a fan of shared containers fails).
bool isBoundedBinary(std::span<const std::uint8_t> bytes, int maximumDepth);

// XML text whose arrays and dictionaries nest at most `maximumDepth` levels, and
// whose elements of any kind at most two more (comments, processing instructions,
// declarations and character data sections are skipped).
bool isBoundedXML(std::span<const std::uint8_t> bytes, int maximumDepth);

}  // namespace tandrel::PropertyListShape
