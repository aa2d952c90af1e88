#pragma once
// Reading and storing a repository's retention rule in refs/retention.

#include "core/policy/RetentionPolicy.hpp"
#include "crypto/BlobCipher.hpp"
#include "storage/Destination.hpp"

#include <optional>

namespace tandrel::RetentionSetting {

// The stored rule; nothing only when no file is there. A file that cannot be read
// for another reason, or that is damaged, forged or incomplete, keeps everything, so
// a passing fault never lets a prune take more than the user chose. Never throws.
std::optional<RetentionPolicy> read(Destination& destination, const BlobCipher& cipher) noexcept;

// Replaces the stored rule; throws what sealing or the durable write throws.
void write(const RetentionPolicy& policy, Destination& destination, const BlobCipher& cipher);

}  // namespace tandrel::RetentionSetting
