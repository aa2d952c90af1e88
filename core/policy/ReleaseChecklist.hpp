#pragma once
// The checks a release of the application must pass before it ships, as data: what
// must hold, whether a script checks it or a person must, and how. Nothing else in
// the system reads the list.

#include <string>
#include <vector>

namespace tandrel::ReleaseChecklist {

struct Item {
    std::string what;  // what must hold; also the item's identity
    bool checkedAutomatically = false;
    std::string how;  // the script or gate that checks it, or "By hand." and why

    const std::string& id() const { return what; }
    friend bool operator==(const Item&, const Item&) = default;
};

// The eighteen items, in order. Built once, on first use.
const std::vector<Item>& items();
// The thirteen a script checks, in the same order.
const std::vector<Item>& automatic();
// The five a person must check, in the same order.
const std::vector<Item>& byHand();

}  // namespace tandrel::ReleaseChecklist
