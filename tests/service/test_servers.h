// Real HTTP servers on 127.0.0.1 for the transport tests: a cpp-httplib
// server (optionally TLS) and a raw socket server that answers with exact bytes.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/TempDir.h"

namespace service_test {

class TestServer {
 public:
  TestServer() : server_(std::make_unique<httplib::Server>()) {}
  TestServer(const std::string& cert, const std::string& key)
      : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())) {}
  ~TestServer() { Stop(); }

  httplib::Server& operator*() { return *server_; }
  httplib::Server* operator->() { return server_.get(); }

  // Binds a free port on 127.0.0.1 and serves in a thread; returns the port.
  int Start();
  void Stop();
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Accepts connections one after the other; `answer` gets the socket and the
// request head (and body, when Content-Length announces one) and writes what
// it likes. The connection is closed when `answer` returns.
class RawServer {
 public:
  using Answer = std::function<void(int fd, const std::string& request)>;
  explicit RawServer(Answer answer);
  ~RawServer();
  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }

 private:
  Answer answer_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

void WriteAll(int fd, const std::string& data);

// A port on 127.0.0.1 on which nothing listens.
int ClosedPort();

using test_support::TempDir;

// Self-signed certificate for 127.0.0.1 (and the name "localhost" when
// `withLocalhost`) made with the openssl program; false when it cannot run.
bool MakeCertificate(const TempDir& dir, std::string& cert, std::string& key, bool withLocalhost = false);

}  // namespace service_test
