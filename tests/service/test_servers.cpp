/*
 * Runs the loopback servers that the transport tests talk to. TestServer wraps a cpp-httplib
 * server. Start binds a free port and runs the blocking listen loop on its own thread, and Stop
 * stops the server and then joins that thread. RawServer owns a listening socket and a thread that
 * accepts one connection at a time. It reads each request with ReadRequest, passes the socket to
 * the answer callback, then shuts the socket down. Its destructor sets stop_ and joins the thread.
 * ClosedPort supplies a port that refuses connections, and MakeCertificate writes a self-signed
 * certificate.
 */
#include "test_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace service_test {

int TestServer::Start() {
  // bind_to_any_port chooses the port. A result of zero or less means binding failed, so the test
  // aborts instead of silently serving nothing.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
  // listen_after_bind blocks until stop() is called, so it runs on its own thread. The lambda
  // captures this, so the object must outlive the thread, which the Stop call in the destructor
  // ensures.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return port_;
}

void TestServer::Stop() {
  // joinable is false before Start and after a first Stop, so calling Stop twice, or on a server
  // that never started, does nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

namespace {

// Binding to port 0 lets the kernel pick a free port, and getsockname reads the chosen port back
// into port.
int ListenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("bind");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

std::string ReadRequest(int fd) {
  std::string data;
  char buf[4096];
  // need stays npos until the blank line that ends the head arrives. It then becomes the head
  // length plus the announced body length. Example: a head whose blank line starts at offset 60,
  // with "Content-Length: 5", gives need = 60+4+5 = 69.
  std::size_t need = std::string::npos;
  while (true) {
    if (need == std::string::npos) {
      std::size_t head = data.find("\r\n\r\n");
      if (head != std::string::npos) {
        need = head + 4;
        std::size_t cl = data.find("Content-Length: ");
        // The check cl < head ignores a Content-Length that appears inside the body. The 16 skips
        // the "Content-Length: " text itself.
        if (cl != std::string::npos && cl < head) need += std::strtoul(data.c_str() + cl + 16, nullptr, 10);
      }
    }
    if (need != std::string::npos && data.size() >= need) return data;
    pollfd p{fd, POLLIN, 0};
    // Each wait lasts up to 5 seconds. On timeout, error or end of stream, whatever has arrived is
    // returned, so the answer callback still runs.
    if (::poll(&p, 1, 5000) <= 0) return data;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

RawServer::RawServer(Answer answer) : answer_(std::move(answer)) {
  listenFd_ = ListenLoopback(port_);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listenFd_, POLLIN, 0};
      // The 50 ms poll lets the loop notice stop_ soon after the destructor sets it, even when no
      // client ever connects.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      std::string request = ReadRequest(fd);
      answer_(fd, request);
      ::shutdown(fd, SHUT_RDWR);
      ::close(fd);
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
}

void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE. The loop resends the
    // remainder after a partial send and stops at the first error.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int ClosedPort() {
  // The port stays bound but never listens, for the life of the test program:
  // connections are refused, and no other socket (not even the client's own
  // ephemeral port, which would connect to itself) can take it.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 1;  // port 1 on loopback: refused as well
  return ntohs(addr.sin_port);
}

bool MakeCertificate(const TempDir& dir, std::string& cert, std::string& key, bool withLocalhost) {
  cert = dir.Sub("cert.pem");
  key = dir.Sub("key.pem");
  std::string san = withLocalhost ? "subjectAltName=IP:127.0.0.1,DNS:localhost" : "subjectAltName=IP:127.0.0.1";
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext " + san + " -keyout '" + key + "' -out '" + cert + "' >/dev/null 2>&1";
  // Any non-zero exit status, including a missing openssl program, makes the result false. The key
  // and certificate paths are quoted so the shell keeps spaces in the temporary directory intact.
  return std::system(cmd.c_str()) == 0;
}

}  // namespace service_test
