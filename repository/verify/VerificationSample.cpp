#include "repository/verify/Verification.hpp"

#include "platform/random/SecureRandom.hpp"

#include <cmath>
#include <limits>
#include <random>

namespace tandrel::Verification {

namespace {

// A uniform random bit generator over the secure random source, drawing in blocks
// so a sample of many packs does not ask the source once per pack.
class SecureBits {
public:
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

    result_type operator()() {
        if (next_ == block_.size()) {
            SecureRandom::fill(std::span(reinterpret_cast<std::uint8_t*>(block_.data()),
                                         block_.size() * sizeof(result_type)));
            next_ = 0;
        }
        return block_[next_++];
    }

private:
    std::array<result_type, 32> block_{};
    std::size_t next_ = block_.size();
};

}  // namespace

std::ostream& operator<<(std::ostream& stream, const Depth& depth) {
    if (depth.kind() == Depth::Kind::deep) return stream << "deep";
    return stream << "sampling(fraction: " << depth.fraction() << ")";
}

std::size_t sampleSize(std::size_t candidates, const Depth& depth) {
    if (depth.kind() == Depth::Kind::deep || std::isnan(depth.fraction())) return candidates;
    const double wanted = std::ceil(static_cast<double>(candidates) * depth.fraction());
    if (wanted < 1) return std::min<std::size_t>(1, candidates);
    if (wanted >= static_cast<double>(candidates)) return candidates;
    return static_cast<std::size_t>(wanted);
}

std::vector<PackID> choosePacks(std::vector<PackID> candidates, const Depth& depth) {
    const std::size_t count = sampleSize(candidates.size(), depth);
    if (count < candidates.size()) {
        // The first `count` steps of a Fisher-Yates shuffle: a uniform sample in random order.
        SecureBits bits;
        for (std::size_t index = 0; index < count; ++index) {
            std::uniform_int_distribution<std::size_t> pick(index, candidates.size() - 1);
            std::swap(candidates[index], candidates[pick(bits)]);
        }
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(count), candidates.end());
    }
    return candidates;
}

}  // namespace tandrel::Verification
