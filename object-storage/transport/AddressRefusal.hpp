#pragma once
// An address or login that a destination will not use, because keys or passwords
// would travel in the clear or the text would change what the request reaches.

#include <exception>
#include <string>

namespace tandrel {

class AddressRefusal : public std::exception {
public:
    enum class Kind {
        notSecure,            // not https and not a loopback address
        notAnAddress,         // the text is not a web address
        invalidBucketName,    // outside S3's bucket naming rules
        userInformation,      // a user name or password written into the address
        lineBreakInUserName,  // would split the authorization header
    };

    AddressRefusal(Kind kind, std::string subject);

    Kind kind() const { return kind_; }
    // The address or bucket name refused; empty for a user name.
    const std::string& subject() const { return subject_; }
    const char* what() const noexcept override { return sentence_.c_str(); }

    // Throws unless the address is https, or any scheme on a loopback host.
    static void requireSecure(const std::string& address, bool isHTTPS, bool isLoopback);

private:
    Kind kind_;
    std::string subject_;
    std::string sentence_;
};

}  // namespace tandrel
