#pragma once
// The name of an account, as a person reads it where a file or folder is said to be
// another account's.

#include <sys/types.h>

#include <string>

namespace tandrel {

// The name the password database gives the account, or its number where it gives none.
std::string accountName(uid_t uid);

}  // namespace tandrel
