#include "object-storage/tests/ScriptedBucket.hpp"

#include "core/util/Hex.hpp"
#include "platform/crypto/MD5.hpp"

#include <sys/socket.h>

#include <cstring>

namespace tandrel::testing {

namespace {

std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            out +=
                static_cast<char>(std::stoi(std::string(text.substr(index + 1, 2)), nullptr, 16));
            index += 2;
        } else {
            out += text[index] == '+' ? ' ' : text[index];
        }
    }
    return out;
}

std::map<std::string, std::string> queryOf(std::string_view query) {
    std::map<std::string, std::string> values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        values[decoded(pair.substr(0, equals))] =
            equals == std::string_view::npos ? "" : decoded(pair.substr(equals + 1));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

std::string header(const std::string& head, const std::string& name) {
    std::string lower = head;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    auto start = at + name.size() + 3;
    while (start < head.size() && head[start] == ' ')
        ++start;
    return head.substr(start, head.find("\r\n", start) - start);
}

std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else {
            out += c;
        }
    }
    return out;
}

std::string answer(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) +
           " Answer\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + headers + "\r\n" + body;
}

std::string etag(const std::string& content) {
    const auto md5 =
        MD5::hash(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
    return "ETag: \"" + Hex::encode(*md5) + "\"\r\n";
}

}  // namespace

ScriptedBucket::ScriptedBucket(Script script)
    : script_(std::move(script)), server_([this](int socket, ScriptedServer&) { serve(socket); }) {}

std::vector<std::string> ScriptedBucket::faulted() const {
    const std::lock_guard lock(mutex_);
    return faulted_;
}

void ScriptedBucket::serve(int socket) {
    const ReceivedRequest received = ScriptedServer::readRequest(socket);
    if (received.head.empty()) return;
    const std::string line = received.head.substr(0, received.head.find("\r\n"));
    const auto firstSpace = line.find(' ');
    const std::string method = line.substr(0, firstSpace);
    const std::string target = line.substr(firstSpace + 1, line.rfind(' ') - firstSpace - 1);
    const auto question = target.find('?');
    const std::string path = decoded(target.substr(0, question));
    const auto query =
        queryOf(question == std::string::npos ? std::string_view()
                                              : std::string_view(target).substr(question + 1));
    // "/bucket" or "/bucket/key".
    const auto slash = path.find('/', 1);
    const std::string key = slash == std::string::npos ? "" : path.substr(slash + 1);

    Fault fault;
    {
        const std::lock_guard lock(mutex_);
        const int attempt = ++attempts_[method + " " + key];
        fault = script_(Request{method, key, attempt});
        if (fault.kind != Fault::Kind::serve) faulted_.push_back(method + " " + key);
    }
    switch (fault.kind) {
        case Fault::Kind::answer:
            ScriptedServer::writeAll(socket, answer(fault.status, fault.body, fault.headers));
            return;
        case Fault::Kind::reset: {
            // Closed with a reset, no answer sent.
            linger abrupt{1, 0};
            ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
            return;
        }
        case Fault::Kind::lose:
            ScriptedServer::writeAll(socket, answer(200, "", etag(received.body)));
            return;
        case Fault::Kind::serve:
            break;
    }

    const std::lock_guard lock(mutex_);
    if (method == "PUT") {
        objects_[key] = received.body;
        ScriptedServer::writeAll(socket, answer(200, "", etag(received.body)));
    } else if (method == "DELETE") {
        objects_.erase(key);
        ScriptedServer::writeAll(socket, answer(204, ""));
    } else if (key.empty() && query.contains("list-type")) {
        const std::string prefix = query.contains("prefix") ? query.at("prefix") : "";
        std::string body = "<ListBucketResult>";
        std::string lastFolder;
        for (auto object = objects_.lower_bound(prefix);
             object != objects_.end() && object->first.starts_with(prefix); ++object) {
            const std::string rest = object->first.substr(prefix.size());
            if (const auto cut = rest.find('/'); cut != std::string::npos) {
                const std::string folder = prefix + rest.substr(0, cut + 1);
                if (folder != lastFolder)
                    body +=
                        "<CommonPrefixes><Prefix>" + escaped(folder) + "</Prefix></CommonPrefixes>";
                lastFolder = folder;
                continue;
            }
            body += "<Contents><Key>" + escaped(object->first) + "</Key><Size>" +
                    std::to_string(object->second.size()) + "</Size></Contents>";
        }
        ScriptedServer::writeAll(socket, answer(200, body + "</ListBucketResult>"));
    } else if (key.empty()) {
        ScriptedServer::writeAll(socket, answer(method == "HEAD" ? 200 : 404, ""));
    } else if (const auto object = objects_.find(key); object == objects_.end()) {
        ScriptedServer::writeAll(socket, answer(404, ""));
    } else if (method == "HEAD") {
        ScriptedServer::writeAll(socket,
                                 "HTTP/1.1 200 Answer\r\nConnection: close\r\n"
                                 "Content-Length: " +
                                     std::to_string(object->second.size()) + "\r\n\r\n");
    } else if (const std::string range = header(received.head, "range"); !range.empty()) {
        const auto dash = range.find('-');
        const std::size_t from = std::stoul(range.substr(6, dash - 6));
        const std::size_t to = std::stoul(range.substr(dash + 1));
        if (from >= object->second.size()) {
            ScriptedServer::writeAll(socket, answer(416, ""));
        } else {
            ScriptedServer::writeAll(socket,
                                     answer(206, object->second.substr(from, to + 1 - from)));
        }
    } else {
        ScriptedServer::writeAll(socket, answer(200, object->second));
    }
}

}  // namespace tandrel::testing
