// HTTP transport of the service client: reply sinks and a small synchronous
// client per service endpoint (libcurl) that posts URL-encoded forms and
// downloads files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Tintora {

class noncopyable {
 public:
  noncopyable() = default;
  virtual ~noncopyable() = default;
  noncopyable(const noncopyable&) = delete;
  noncopyable& operator=(const noncopyable&) = delete;
};

// Receiver of a reply body. Call order per transfer: Begin once (with the
// announced length, 0 when the reply announces none), Write per chunk of at
// most kChunkSize bytes in arrival order, End once with the outcome. A sink
// is called only when a body arrives.
class Sink {
 public:
  virtual bool Begin(std::uint32_t expectedLength) = 0;  // false refuses the body
  virtual void End(bool ok) = 0;
  virtual bool Write(const char* data, std::uint32_t length) = 0;  // false stops the transfer
  virtual ~Sink() = default;
};

// Collects the body byte for byte.
class StringSink : public Sink {
 public:
  bool Begin(std::uint32_t expectedLength) override;
  void End(bool ok) override;
  bool Write(const char* data, std::uint32_t length) override;

  const std::string& Body() const { return body_; }
  std::string& Body() { return body_; }

 private:
  std::string body_;
};

using ProgressFunction = int (*)(int percent, const char* text);

// A StringSink that reports a fixed percentage after every chunk; a non-zero
// answer of the progress function cancels the transfer.
class StringSinkWithProgress : public StringSink {
 public:
  StringSinkWithProgress(ProgressFunction progress, int percent) : progress_(progress), percent_(percent) {}
  bool Write(const char* data, std::uint32_t length) override;

 private:
  ProgressFunction progress_;
  int percent_;
};

// Form fields, sent sorted by key.
using Form = std::map<std::string, std::string>;

// Escapes a form value the way the service expects: bytes outside printable
// ASCII, "%", blanks, the unsafe marks < > " { } | \ ^ [ ] ` and the form's
// separators "&" and "=" become "%XX" (upper-case hex); "+" becomes "%2B";
// everything else stays as it is.
std::string EscapeFormValue(std::string_view value);

// "key=value" pairs in key order, joined by "&"; keys unescaped.
std::string BuildFormBody(const Form& form);

// Time limits in milliseconds; 0 = no limit. Send and receive limit the time
// without progress while the request goes out or the reply comes in.
struct Timeouts {
  long connect = 60000;
  long send = 30000;
  long receive = 1800000;
};

// One service endpoint. Each call opens and closes its own connection.
// TLS peers are always verified against the system's certificates and, when
// the setting "TINTORA_CA_FILE" names one, an extra CA file.
class HttpClient : public noncopyable {
 public:
  static constexpr std::uint32_t kChunkSize = 5120;
  static constexpr const char* kUserAgent = "Tintora REST Client/1.0";

  // `port` is used when the URL names none; 0 = the scheme's default.
  // An unusable URL leaves an empty host: every request then fails.
  HttpClient(const std::string& endpointUrl, std::uint16_t port);
  ~HttpClient() override;

  // Proxy "host" or "host:port" (empty = none); the password is used only with a user.
  void SetProxy(const std::string& proxy, const std::string& user, const std::string& password);
  void SetRequestTimeouts(const Timeouts& t) { requestTimeouts_ = t; }
  void SetDownloadTimeouts(const Timeouts& t) { downloadTimeouts_ = t; }
  void SetCaFile(const std::string& path) { caFile_ = path; }

  // Posts the form to `path` (no leading slash) on this endpoint. True only
  // for status 200 with the whole body delivered to the sink (also on other
  // statuses the body goes to the sink).
  bool SendRequest(const std::string& path, const std::string& verb, const Form& form, Sink* sink);

  // GETs a full http(s) URL through this client's proxy. True only for a 2xx
  // status with the whole body delivered; an error page never reaches the sink.
  bool Download(const std::string& url, Sink* sink);

  // True when the last call ended because the sink refused or stopped it
  // (for example a cancelled progress), not because of the network.
  bool SinkStopped() const { return sinkStopped_; }
  // Status of the last reply, 0 when none arrived.
  long LastStatus() const { return lastStatus_; }

  const std::string& Host() const { return host_; }
  std::uint16_t Port() const { return port_; }
  bool Secure() const { return secure_; }
  const std::string& Proxy() const { return proxy_; }

 private:
  struct Request;
  bool Perform(const Request& request, Sink* sink);

  bool ready_ = false;
  std::string host_;
  bool secure_ = false;
  std::uint16_t port_ = 0;
  std::string proxy_;
  std::string proxyUser_;
  std::string proxyPassword_;
  std::string caFile_;
  Timeouts requestTimeouts_;
  Timeouts downloadTimeouts_{60000, 30000, 30000};
  bool sinkStopped_ = false;
  long lastStatus_ = 0;
};

}  // namespace Tintora
