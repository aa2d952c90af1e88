#pragma once
// What a backup keeps of an item it could not read: its path and why, in the terms the
// report of unreadable files words.

#include "core/policy/UnreadableFiles.hpp"

#include <string>
#include <string_view>

namespace tandrel {

// Why an item could not be read: the system's error where there was one (0 for none),
// else the scanner's own reason. Where it was this account's open-files limit, the
// limit in force goes with it, which is the number the person raises.
UnreadableFiles::Item unreadableItem(std::string path, int errorNumber, std::string_view reason);

}  // namespace tandrel
