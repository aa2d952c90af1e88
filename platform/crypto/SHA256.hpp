#pragma once
// SHA-256 (FIPS 180-4), at once or in pieces.

#include <array>
#include <cstdint>
#include <memory>
#include <span>

struct evp_md_ctx_st;

namespace tandrel {

class SHA256 {
public:
    using Digest = std::array<std::uint8_t, 32>;

    // The digest of `data`; throws CryptoError only if the library fails.
    static Digest hash(std::span<const std::uint8_t> data);

    // A digest fed piece by piece; throws CryptoError only if the library fails.
    SHA256();
    void update(std::span<const std::uint8_t> data);
    Digest finalize();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

}  // namespace tandrel
