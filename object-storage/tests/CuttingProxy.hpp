#pragma once
// A proxy on 127.0.0.1 in front of a real server, as a faulty proxy or filter on the
// way behaves: it passes every exchange through, one per connection, but sends each
// partial answer (206) with a length some bytes shorter than the server's and only
// that many bytes of its body. The server itself keeps every file whole. Where asked, it
// answers chosen requests itself instead, as a filter on the way that refuses them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tandrel::testing {

class CuttingProxy {
public:
    CuttingProxy(int serverPort, std::size_t cut) : serverPort_(serverPort), cut_(cut) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 64) != 0)
            throw std::runtime_error("the proxy could not listen");
        socklen_t length = sizeof(address);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        accepting_ = std::thread([this] { accept(); });
    }
    ~CuttingProxy() {
        // Wakes the accept; each exchange ends on its own, bounded by the sockets' timeouts.
        ::shutdown(listener_, SHUT_RDWR);
        accepting_.join();
        const std::lock_guard lock(mutex_);
        for (std::thread& exchange : exchanges_)
            exchange.join();
        ::close(listener_);
    }
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    int port() const { return port_; }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // How many answers went out shorter than the server sent them.
    int answersCut() const { return answersCut_; }

    // Asked of every later request, by its method and target, before it goes on: an
    // answer given (a whole answer, its head and body) is sent in the server's place.
    using Answering = std::function<std::optional<std::string>(const std::string& method,
                                                               const std::string& target)>;
    void answerInstead(Answering answering) {
        const std::lock_guard lock(answeringMutex_);
        answering_ = std::move(answering);
    }

private:
    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static void bounded(int socket) {
        // A stuck peer ends the exchange instead of the test.
        timeval limit{120, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    }
    static bool sendAll(int socket, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t done =
                ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (done <= 0) return false;
            sent += static_cast<std::size_t>(done);
        }
        return true;
    }
    static std::string lowercased(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }
    // The header lines after the first line, each without its line end.
    static std::vector<std::string> lines(const std::string& head) {
        std::vector<std::string> found;
        std::size_t at = head.find("\r\n");
        while (at != std::string::npos && at + 2 < head.size()) {
            const std::size_t end = head.find("\r\n", at + 2);
            found.push_back(head.substr(at + 2, end - at - 2));
            at = end;
        }
        return found;
    }
    static std::string nameOf(const std::string& line) {
        return lowercased(line.substr(0, line.find(':')));
    }
    static std::string valueOf(const std::string& line) {
        std::string value = line.substr(std::min(line.size(), line.find(':') + 1));
        value.erase(0, value.find_first_not_of(' '));
        return value;
    }

    void accept() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) return;
            const std::lock_guard lock(mutex_);
            exchanges_.emplace_back([this, client] {
                pass(client);
                ::close(client);
            });
        }
    }

    void pass(int client) {
        bounded(client);
        // The request: its head, then as many body bytes as it announces.
        std::string request;
        char buffer[65536];
        std::size_t headEnd;
        while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = request.substr(0, headEnd + 2);
        std::string body = request.substr(headEnd + 4);
        const std::string method = head.substr(0, head.find(' '));
        std::string forwarded = head.substr(0, head.find("\r\n") + 2);
        std::size_t announced = 0;
        for (const std::string& line : lines(head)) {
            const std::string name = nameOf(line);
            if (name == "content-length") announced = std::stoul(valueOf(line));
            if (name == "expect") {
                if (!sendAll(client, "HTTP/1.1 100 Continue\r\n\r\n")) return;
                continue;
            }
            if (name == "connection") continue;
            forwarded += line + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n";
        while (body.size() < announced) {
            const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
            if (got <= 0) return;
            body.append(buffer, static_cast<std::size_t>(got));
        }
        std::optional<std::string> instead;
        {
            const std::lock_guard lock(answeringMutex_);
            const std::size_t target = head.find(' ') + 1;
            if (answering_)
                instead = answering_(method, head.substr(target, head.find(' ', target) - target));
        }
        if (instead) {
            sendAll(client, *instead);
            ::shutdown(client, SHUT_WR);
            return;
        }

        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        if (server < 0) return;
        bounded(server);
        sockaddr_in address = loopback(serverPort_);
        std::string answer;
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            sendAll(server, forwarded + body)) {
            // The server closes once it has answered.
            for (;;) {
                const ssize_t got = ::recv(server, buffer, sizeof(buffer), 0);
                if (got <= 0) break;
                answer.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(server);
        const std::size_t answerHeadEnd = answer.find("\r\n\r\n");
        if (answerHeadEnd == std::string::npos) return;
        const std::string answerHead = answer.substr(0, answerHeadEnd + 2);
        std::string answerBody = answer.substr(answerHeadEnd + 4);
        const bool partial = answerHead.starts_with("HTTP/1.1 206") && method == "GET";
        std::string sent = answerHead.substr(0, answerHead.find("\r\n") + 2);
        for (const std::string& line : lines(answerHead)) {
            const std::string name = nameOf(line);
            if (name == "connection") continue;
            if (partial && name == "content-length") {
                const std::size_t length = std::stoul(valueOf(line));
                const std::size_t kept = length > cut_ ? length - cut_ : 0;
                answerBody.resize(std::min(answerBody.size(), kept));
                sent += "Content-Length: " + std::to_string(kept) + "\r\n";
                ++answersCut_;
                continue;
            }
            sent += line + "\r\n";
        }
        sent += "Connection: close\r\n\r\n";
        sendAll(client, sent + answerBody);
        ::shutdown(client, SHUT_WR);
    }

    int serverPort_;
    std::size_t cut_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> answersCut_ = 0;
    std::thread accepting_;
    std::mutex mutex_;
    std::vector<std::thread> exchanges_;
    std::mutex answeringMutex_;
    Answering answering_;
};

}  // namespace tandrel::testing
