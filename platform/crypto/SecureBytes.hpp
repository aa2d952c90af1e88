#pragma once
// Secret bytes: wiped when released or overwritten, compared in constant time, and
// deliberately without any way to print or stream them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tandrel {

class SecureBytes {
public:
    SecureBytes() = default;
    // `count` zero bytes, to be filled by the caller.
    explicit SecureBytes(std::size_t count) : bytes_(count) {}
    explicit SecureBytes(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()) {}
    SecureBytes(const SecureBytes& other) : bytes_(other.bytes_) {}
    SecureBytes(SecureBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {}
    SecureBytes& operator=(const SecureBytes& other);
    SecureBytes& operator=(SecureBytes&& other) noexcept;
    ~SecureBytes();

    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::span<const std::uint8_t> span() const { return bytes_; }
    std::span<std::uint8_t> mutableSpan() { return bytes_; }

    // Constant time in the contents; lengths are not secret.
    friend bool operator==(const SecureBytes& a, const SecureBytes& b);

private:
    void wipe() noexcept;

    std::vector<std::uint8_t> bytes_;
};

}  // namespace tandrel
