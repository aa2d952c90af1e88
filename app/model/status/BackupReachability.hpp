#pragma once
// Whether the open backup's own location still answers. A folder renamed away, a drive
// taken out or a server that is down reads as pieces that are all missing and as a
// writer lock that cannot be left: neither is damage nor another writer, and the
// person is told that the backup cannot be reached instead.

#include <string>

namespace tandrel {
class Repository;
}

namespace tandrel::model::BackupReachability {

// Whether the backup's settings file can be seen where the backup lives. Blocking: runs
// off the model's thread.
bool answers(Repository& repository);

// What the person reads while it cannot be reached.
std::string unreachableSentence();

}  // namespace tandrel::model::BackupReachability
