#pragma once
// What a phone says when its transfer to a computer is cut off.

#include <string>

namespace tandrel::TransferProtocol {

std::string interrupted();

}  // namespace tandrel::TransferProtocol
