// A small HTTP server for the updater's tests: one thread in the test
// process, listening on 127.0.0.1 at a port the system picks, answering one
// connection at a time from a table of path -> reply. It stops when it is
// destroyed, and by itself after a few minutes should a test never let go
// of it. Nothing here reaches past the loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace qvtest {

// Once, before any test fetches: requests to the loopback never go through
// a proxy the environment may name, and libcurl's global set-up has run (the
// updater's start does this in the device).
inline bool prepareCurl() {
  setenv("no_proxy", "127.0.0.1", 1);
  setenv("NO_PROXY", "127.0.0.1", 1);
  return curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
}
inline const bool kCurlReady = prepareCurl();

// A point where a reply stops until the test lets it go: the server has
// the request and has sent the headers (the client is inside its fetch),
// and sends the body only once the test opens the hold. Whoever runs the
// client calls end() once the client is done, so a test that waits for the
// point never waits for a client that will not come.
class Hold {
public:
  // The test: waits until the server is held here (true), or until the
  // client has ended without coming (false).
  bool waitReached() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return reached_ || ended_; });
    return reached_;
  }
  void open() { set(open_); }
  void end() { set(ended_); }

  // The server: it is held here until the test opens the hold, or until
  // stopping() says the server is going.
  template <class Stopping>
  void holdHere(Stopping stopping) {
    set(reached_);
    std::unique_lock<std::mutex> lock(mu_);
    while (!open_ && !stopping()) cv_.wait_for(lock, std::chrono::milliseconds(50));
  }

private:
  void set(bool& flag) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      flag = true;
    }
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
  bool ended_ = false;
};

// What the server answers for one path.
struct Reply {
  Reply() = default;
  Reply(int status, std::string body) : status(status), body(std::move(body)) {}

  int status = 200;
  std::string body;
  std::string location;        // sent as Location (for 301/302 replies)
  int trickleMs = 0;           // above 0: the body goes out one byte per this many ms
  bool stall = false;          // the headers and the first byte, then silence
  bool junk = false;           // bytes that are no HTTP answer at all
  std::shared_ptr<Hold> hold;  // set: the headers, then the body only once the test opens it
};

// One request as the server saw it.
struct Request {
  std::string path;  // without the leading '/'
  std::string userAgent;
};

class LoopbackServer {
public:
  explicit LoopbackServer(std::map<std::string, Reply> routes = {}) : routes_(std::move(routes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ::close(listener_);
      listener_ = -1;
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

  void set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_[path] = std::move(reply);
  }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // Whether path was asked for.
  bool asked(const std::string& path) const {
    for (const Request& r : requests())
      if (r.path == path) return true;
    return false;
  }

  // A base URL where nothing listens: a port the system just handed out
  // and took back.
  static std::string absentBase() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }

private:
  using Clock = std::chrono::steady_clock;

  bool done() const { return stop_ || Clock::now() > deadline_; }

  // Waits up to 50 ms for fd to have something to read (or to hang up).
  static bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 50) > 0;
  }

  void run() {
    while (!done()) {
      if (!readable(listener_)) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      serve(client);
      ::close(client);
    }
  }

  bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // Sleeps ms in short steps, returning early once the server stops.
  void pause(int ms) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  static std::string header(const std::string& head, const std::string& name) {
    size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
      at += 2;
      if (head.size() - at > name.size() && strncasecmp(head.c_str() + at, name.c_str(), name.size()) == 0 &&
          head[at + name.size()] == ':') {
        size_t start = head.find_first_not_of(' ', at + name.size() + 1);
        size_t end = head.find("\r\n", at);
        return start < end ? head.substr(start, end - start) : std::string();
      }
    }
    return {};
  }

  void serve(int fd) {
    // The request head, read until its blank line. No time limit of its
    // own: a client held up on a busy machine is still answered (the
    // server's stop and its deadline end the wait).
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (done()) return;
      if (!readable(fd)) continue;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
    }
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    if (!path.empty() && path[0] == '/') path.erase(0, 1);

    Reply reply;
    reply.status = 404;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({path, header(head, "User-Agent")});
      auto it = routes_.find(path);
      if (it != routes_.end()) reply = it->second;
    }

    if (reply.junk) {
      sendAll(fd, "\x01\x02 this is no answer at all\r\n\r\n" + reply.body);
      return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (reply.stall) {
      if (!sendAll(fd, out + reply.body.substr(0, 1))) return;
      // Nothing more until the client gives up and closes.
      char buf[256];
      while (!done()) {
        if (readable(fd) && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    if (reply.hold) {
      if (!sendAll(fd, out)) return;
      reply.hold->holdHere([this] { return done(); });
      sendAll(fd, reply.body);
      return;
    }
    if (reply.trickleMs > 0) {
      if (!sendAll(fd, out)) return;
      for (char c : reply.body) {
        pause(reply.trickleMs);
        if (done() || !sendAll(fd, std::string(1, c))) return;
      }
      return;
    }
    sendAll(fd, out + reply.body);
  }

  mutable std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  Clock::time_point deadline_ = Clock::now() + std::chrono::minutes(5);
  std::thread thread_;
};

}  // namespace qvtest
