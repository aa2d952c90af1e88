#pragma once
// What an S3 server's answer to a single-part PUT says about the bytes it stored. Its
// ETag is the MD5 of the stored object unless the object was encrypted with a key the
// provider manages or the customer supplies, or the tag is not 32 hexadecimal digits
// (multipart uploads and some servers' own schemes).

#include "object-storage/transport/S3Transport.hpp"
#include "platform/crypto/MD5.hpp"

#include <optional>
#include <span>

namespace tandrel::StoredDigest {

// True only when the answer's ETag is a plain MD5 and equals the MD5 of `sent`: the
// server then keeps exactly those bytes. False says nothing either way, so the caller
// reads the object back.
bool confirms(const S3Response& answer, std::span<const std::uint8_t> sent);
// The same, given the MD5 of the bytes sent (nothing where the library offers none).
bool confirms(const S3Response& answer, const std::optional<MD5::Digest>& sentDigest);

}  // namespace tandrel::StoredDigest
