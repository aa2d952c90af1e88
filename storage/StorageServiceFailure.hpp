#pragma once
// A failure of the storage service or of the way to it: no answer, or an answer that
// refuses or cannot be read. It says nothing about the bytes kept there, so a check
// that meets one has found no damage: it could not finish. The network destinations'
// errors derive from it.

#include <exception>

namespace tandrel {

class StorageServiceFailure : public std::exception {};

}  // namespace tandrel
