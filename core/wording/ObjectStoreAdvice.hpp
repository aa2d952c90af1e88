#pragma once
// What an object store's refusal asks the user to fix, in one sentence.

#include <cstdint>
#include <string>
#include <string_view>

namespace tandrel::ObjectStoreAdvice {

// The sentence for an answer with this status code and body: 404 is a missing bucket,
// 403 a refused key (the signature and clock cases told apart by the error code in the
// body, compared exactly), anything else names the status.
std::string sentence(std::int64_t status, std::string_view body);

}  // namespace tandrel::ObjectStoreAdvice
