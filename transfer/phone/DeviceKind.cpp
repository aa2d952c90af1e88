/*
 * Keeps the process's device kind in one variable that is read and written only under a mutex, and
 * converts kinds to and from their text.
 */
#include "transfer/phone/DeviceKind.hpp"

#include <mutex>

namespace tandrel::DeviceKinds {
namespace {

std::mutex& lock() {
    static std::mutex made;
    return made;
}

DeviceKind held = DeviceKind::iPhone;

}  // namespace

std::string rawValue(DeviceKind kind) {
    return kind == DeviceKind::iPad ? "iPad" : "iPhone";
}

std::optional<DeviceKind> fromRawValue(std::string_view text) {
    if (text == "iPhone") return DeviceKind::iPhone;
    if (text == "iPad") return DeviceKind::iPad;
    return std::nullopt;
}

DeviceKind current() {
    std::lock_guard guard(lock());
    return held;
}

void setCurrent(DeviceKind kind) {
    std::lock_guard guard(lock());
    held = kind;
}

// Must not hold the lock itself: current() takes it, and the mutex is not recursive.
std::string word() {
    return rawValue(current());
}

}  // namespace tandrel::DeviceKinds
