#pragma once
// What keeps a folder from being one of the account's alone, said to the person: the
// item at fault, whose it is, the link that led there, and what the person can do
// about it without anyone else's help.

#include "platform/files/PrivateFolder.hpp"

#include <string>
#include <vector>

namespace tandrel::PrivateFolderWording {

// One to three sentences.
std::string sentence(const PrivateFolder::Fault& fault);

// The sentences of each fault, one after the other.
std::string sentences(const std::vector<PrivateFolder::Fault>& faults);

}  // namespace tandrel::PrivateFolderWording
