#pragma once
// A backup's location typed as text is a folder path only. A server's address
// ("https://…", "s3://…", "davs://…", any "scheme://…") is no folder: taken as a path it
// would make a folder named after the scheme somewhere on this computer's own disk.

#include <string>
#include <string_view>

namespace tandrel::model::LocationAddress {

// Whether the text, blanks at either end aside, is an address rather than a folder path:
// a scheme followed by "://", or one of the web and storage schemes followed by ":".
bool isAddress(std::string_view text);

// Why a new backup is not made at an address.
std::string createRefusal();
// Why an address is not opened as a folder.
std::string openRefusal();
// Why an address is not added as a folder that holds a copy.
std::string copyRefusal();

}  // namespace tandrel::model::LocationAddress
