#pragma once
// What a backup made on a phone or tablet can and cannot cover, and why: the texts a
// person reads before choosing what to rely on. Each list is made afresh, so the texts
// name the device by its present kind.

#include <string>
#include <vector>

namespace tandrel::iOSCapabilities {

struct Item {
    std::string name;
    bool included = false;
    std::string why;

    // Items are told apart by their name.
    const std::string& id() const { return name; }

    friend bool operator==(const Item&, const Item&) = default;
};

// Ten items: the four a backup includes, then the six it cannot.
std::vector<Item> all();
std::vector<Item> included();
std::vector<Item> excluded();

// Why most of what is on the device is out of reach.
std::string framing();
// Why an iCloud backup and this one belong together.
std::string alongsideICloud();

}  // namespace tandrel::iOSCapabilities
