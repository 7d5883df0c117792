#pragma once
// A chat-completions server on a loopback address (127.0.0.1 unless told otherwise) at an ephemeral port,
// for the description client and the model probe: it records every request, whatever its target (a proxy's
// requests name the whole URL), and answers with what the test set, at once or when the test releases the
// requests it holds. Also the two network failures a
// client meets: a port where nothing listens, and a listener that accepts and never answers.

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kz::engine::describe::testing {

class MockChatServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string content_type;
        std::string authorization;
        std::string body;
    };

    explicit MockChatServer(std::string address = "127.0.0.1") : address_(std::move(address)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mu_);
            requests_.push_back({req.method, req.path, req.get_header_value("Content-Type"),
                                 req.get_header_value("Authorization"), req.body});
            released_.wait(lock, [this] { return !held_; });
            res.status = status_;
            res.set_content(reply_, "application/json");
        };
        server_.Post(R"(.*)", handler);
        server_.Get(R"(.*)", handler);
        port_ = server_.bind_to_any_port(address_);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~MockChatServer() {
        release();
        server_.stop();
        thread_.join();
    }

    void answer(int status, std::string body) {
        std::lock_guard lock(mu_);
        status_ = status;
        reply_ = std::move(body);
    }
    // Requests wait, recorded, until `release` (or the server's end); then each gets the answer set then.
    void hold() {
        std::lock_guard lock(mu_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            held_ = false;
        }
        released_.notify_all();
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::string base() const { return "http://" + address_ + ":" + std::to_string(port_); }

private:
    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<Request> requests_;  // guarded by mu_
    int status_ = 200;               // guarded by mu_
    std::string reply_ = "{}";       // guarded by mu_
    bool held_ = false;              // guarded by mu_
    std::condition_variable released_;
};

// A loopback socket: listening (connections complete and are never answered) or bound without
// listening (connections are refused). The port stays bound either way, so no other process running
// at the same time can take it over.
class LoopbackSocket {
public:
    explicit LoopbackSocket(bool listening) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (listening) ::listen(fd_, 8);
    }
    ~LoopbackSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

private:
    int fd_ = -1;
    int port_ = 0;
};

}  // namespace kz::engine::describe::testing
