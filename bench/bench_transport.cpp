// Transport throughput on loopback: a library-sized download into a
// StringSink, and the round trip of one small form post.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "service/transport.h"

namespace {

// Serves "GET /file?N" with N bytes and any POST with a short XML reply; one
// request per connection.
class LoopbackServer {
 public:
  // Binds to loopback port 0 so the kernel picks a free port, which getsockname then reads back. A
  // failed bind or listen aborts the program. port_ and the 64 MiB body are set before the thread
  // starts, because Serve reads body_.
  LoopbackServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) std::abort();
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    body_.assign(64u << 20, 'x');
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve sees stop_ within one 50 ms poll, so join returns shortly after.
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Handles one connection at a time on the server thread.
  void Serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The short poll timeout is what lets the loop notice stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string request;
      char buf[8192];
      // Reads only up to the end of the headers; a POST body is never read.
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string head, body;
      // rfind at position 0 is a prefix test. The size is parsed after the ten characters of "GET
      // /file?", so "GET /file?1048576 HTTP/1.1" gives 1048576, and strtoul stops at the space.
      // The size is capped at the body size.
      if (request.rfind("GET /file?", 0) == 0) {
        std::size_t n = std::strtoul(request.c_str() + 10, nullptr, 10);
        if (n > body_.size()) n = body_.size();
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(n) + "\r\nConnection: close\r\n\r\n";
        Send(c, head.data(), head.size());
        Send(c, body_.data(), n);
      } else {
        body = "<?xml version=\"1.0\"?><User><UserID>u</UserID></User>";
        head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        Send(c, head.data(), head.size());
        Send(c, body.data(), body.size());
      }
      ::shutdown(c, SHUT_WR);
      while (::read(c, buf, sizeof buf) > 0) {
      }
      ::close(c);
    }
  }
  // send may write less than asked, so it loops. MSG_NOSIGNAL turns a closed peer into an error
  // instead of SIGPIPE, and an error ends the reply early.
  static void Send(int c, const char* data, std::size_t n) {
    while (n > 0) {
      ssize_t k = ::send(c, data, n, MSG_NOSIGNAL);
      if (k <= 0) return;
      data += k;
      n -= static_cast<std::size_t>(k);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::string body_;
  // Atomic because the destructor writes it on another thread while Serve reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

LoopbackServer& Server() {
  // Created on first use and shared by both benchmarks for the rest of the run.
  static LoopbackServer server;
  return server;
}

void BM_Download(benchmark::State& state) {
  Tintora::HttpClient client(Server().Url(), 0);
  std::string url = Server().Url() + "/file?" + std::to_string(state.range(0));
  for (auto _ : state) {
    Tintora::StringSink sink;
    if (!client.Download(url, &sink)) state.SkipWithError("download failed");
    benchmark::DoNotOptimize(sink.Body().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The largest argument equals the 64 MiB body, so no size is ever capped.
BENCHMARK(BM_Download)->Arg(1 << 20)->Arg(16 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SendRequest(benchmark::State& state) {
  Tintora::HttpClient client(Server().Url(), 443);
  // A fixed three-field form; the server answers any request that is not a file request with the
  // same short XML.
  Tintora::Form form{{"UserID", "designer"}, {"Password", "/KumiMl+miex4/cwu3ZgUA=="}, {"ApplicationID", "RUC-KRBHWQ"}};
  for (auto _ : state) {
    Tintora::StringSink sink;
    if (!client.SendRequest("3/User/DetailsXML", "POST", form, &sink)) state.SkipWithError("request failed");
  }
}
BENCHMARK(BM_SendRequest)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
