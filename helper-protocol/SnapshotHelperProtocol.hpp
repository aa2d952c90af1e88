#pragma once
// The interface the helper serves and the application calls: one request per
// connection, answered by exactly one reply. Each message is a frame: a 4-byte
// big-endian length, then that many bytes of a JSON object. Only texts cross.
//
//   request                                               reply
//   {"method":"mountWithSnapshot:reply:","snapshot":name} {"folder":path} or {"error":text}
//   {"method":"unmountWithFolder:reply:","folder":path}   {} or {"error":text}
//   {"method":"versionWithReply:"}                        {"version":"1"}

#include <optional>
#include <string>
#include <string_view>

namespace tandrel::SnapshotHelperProtocol {

struct Request {
    enum class Method { mount, unmount, version };
    Method method;
    std::string argument;  // the snapshot name or the folder; empty for the version

    static Request mount(std::string snapshot) { return {Method::mount, std::move(snapshot)}; }
    static Request unmount(std::string folder) { return {Method::unmount, std::move(folder)}; }
    static Request version() { return {Method::version, {}}; }
    friend bool operator==(const Request&, const Request&) = default;
};

// One reply shape for the three methods: a mount carries a folder or an error, an
// unmount an error or nothing, the version its text.
struct Reply {
    std::optional<std::string> folder;
    std::optional<std::string> error;
    std::optional<std::string> version;
    friend bool operator==(const Reply&, const Reply&) = default;
};

// The method's name on the connection.
std::string_view methodName(Request::Method method);

std::string encode(const Request& request);
std::string encode(const Reply& reply);
// Nothing for a body that is not exactly one of the requests above (unknown method,
// missing or non-text argument, not JSON, not UTF-8).
std::optional<Request> decodeRequest(std::string_view body);
// Nothing for a body that is not a JSON object whose known fields are texts; a null
// field counts as absent and unknown fields are ignored.
std::optional<Reply> decodeReply(std::string_view body);

}  // namespace tandrel::SnapshotHelperProtocol
