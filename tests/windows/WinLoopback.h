// A small HTTP server over Winsock for the Windows fetch tests: one thread
// in the test process, on 127.0.0.1 at a port the system picks, answering
// one connection at a time from a table of path -> reply. Nothing here
// reaches past the loopback.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// What the server answers for one path.
struct Reply {
  int status = 200;
  std::string body;
  std::string location;   // sent as Location (redirects)
  int pieces = 1;         // above 1: the body goes out chunked, in this many separate writes
  bool noLength = false;  // no length at all: the body ends when the connection closes
};

struct Request {
  std::string path;  // without the leading '/'
  std::string head;  // the whole request head
};

class WinLoopback {
public:
  explicit WinLoopback(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    started_ = true;
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener_ == INVALID_SOCKET) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      closesocket(listener_);
      listener_ = INVALID_SOCKET;
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }

  ~WinLoopback() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    if (started_) WSACleanup();
  }

  WinLoopback(const WinLoopback&) = delete;
  WinLoopback& operator=(const WinLoopback&) = delete;

  bool ok() const { return listener_ != INVALID_SOCKET; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int port() const { return port_; }

  // Connections accepted so far.
  int connections() const { return connections_.load(); }

  std::vector<Request> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

private:
  static bool readable(SOCKET s) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = POLLRDNORM;
    return WSAPoll(&p, 1, 50) > 0;
  }

  static bool sendAll(SOCKET s, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      int n = send(s, bytes.data() + done, int(bytes.size() - done), 0);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  void run() {
    while (!stop_) {
      if (!readable(listener_)) continue;
      SOCKET client = accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      connections_++;
      serve(client);
      shutdown(client, SD_SEND);
      closesocket(client);
    }
  }

  void serve(SOCKET s) {
    // The request head, read until its blank line: no time limit of its
    // own, so a client held up on a busy machine is still answered.
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      if (stop_) return;
      if (!readable(s)) continue;
      char buf[4096];
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) return;
      head.append(buf, size_t(n));
      if (head[0] != 'G') return;  // no plain HTTP request (a TLS hello): hang up
    }
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return;
    std::string path = head.substr(sp1 + 2, sp2 - sp1 - 2);

    Reply reply;
    reply.status = 404;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back({path, head});
      auto it = routes_.find(path);
      if (it != routes_.end()) reply = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nConnection: close\r\n";
    if (!reply.location.empty()) out += "Location: " + reply.location + "\r\n";
    if (reply.noLength) {
      sendAll(s, out + "\r\n" + reply.body);
      return;
    }
    if (reply.pieces <= 1) {
      sendAll(s, out + "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
      return;
    }
    if (!sendAll(s, out + "Transfer-Encoding: chunked\r\n\r\n")) return;
    size_t step = (reply.body.size() + size_t(reply.pieces) - 1) / size_t(reply.pieces);
    for (size_t at = 0; at < reply.body.size(); at += step) {
      std::string piece = reply.body.substr(at, step);
      char size[16];
      snprintf(size, sizeof size, "%zx\r\n", piece.size());
      if (!sendAll(s, size + piece + "\r\n")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sendAll(s, "0\r\n\r\n");
  }

  mutable std::mutex mu_;
  std::map<std::string, Reply> routes_;
  std::vector<Request> requests_;
  bool started_ = false;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qvtest
