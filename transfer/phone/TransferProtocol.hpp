#pragma once
// What a phone says when its transfer to a Mac is cut off.

#include <string>

namespace tandrel::TransferProtocol {

std::string interrupted();

}  // namespace tandrel::TransferProtocol
