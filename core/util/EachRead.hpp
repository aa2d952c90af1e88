#pragma once
// Reads a batch one item at a time, for a reader that has nothing better: each
// item's result, or what reading it threw, goes to `receive` with its place.

#include <cstddef>
#include <exception>
#include <span>
#include <utility>

namespace tandrel {

template <class Item, class Read, class Receive>
void eachRead(std::span<const Item> items, Read&& read, Receive&& receive) {
    for (std::size_t i = 0; i < items.size(); ++i) {
        decltype(read(items[i])) result{};
        std::exception_ptr error;
        try {
            result = read(items[i]);
        } catch (...) {
            error = std::current_exception();
        }
        receive(i, std::move(result), error);
    }
}

}  // namespace tandrel
