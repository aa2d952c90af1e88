#pragma once
// A runtime folder (as XDG_RUNTIME_DIR names one) and a home for a test's computer or
// process: the writer exclusions of one computer's processes live there, so each computer
// a test plays has its own. Test support only: every module's tests may link it.

#include "platform/testing/TemporaryFolder.hpp"

#include <string>

namespace tandrel::testing {

// The runtime folder `name` inside the test's scratch folder, made if missing. Only a
// folder no one else may make things in is a runtime folder of the account's alone: one
// in the scratch folder, open to all as made, would not be used, so the scratch folder is
// narrowed to its owner as well.
std::string runtimeFolderIn(const TemporaryFolder& folder, const std::string& name);

// The home folder of the computer whose runtime folder is `runtime`, inside it, made if
// missing: the writer exclusions keep their locks in the home's cache and state folders
// as well, so each computer a test plays has a home of its own too.
std::string homeFolderOf(const std::string& runtime);

}  // namespace tandrel::testing
