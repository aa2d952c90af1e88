#pragma once
// S3's bucket naming rules, checked before a bucket name goes into a URL or a host.

#include <string_view>

namespace tandrel::BucketName {

// 3 to 63 characters of a-z, 0-9, "." and "-"; a letter or digit first and last; no
// ".." and no ".-" or "-." pair; not written as an IPv4 address.
bool isValid(std::string_view name);

}  // namespace tandrel::BucketName
