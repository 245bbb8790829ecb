/*
 * Builds URL-encoded form bodies and carries HTTP replies from libcurl into caller-supplied sinks.
 * SendRequest and Download each fill a Request and hand it to Perform, which sets up one easy
 * handle, runs it synchronously and records the status and sink outcome in lastStatus_ and
 * sinkStopped_. During the run, a Transfer on Perform's stack is shared by the callbacks. OnBody
 * vets the first chunk and drives Begin and Write. OnConnected marks the moment the connection is
 * ready, and OnProgress then enforces the send and receive idle limits. Perform calls Sink::End
 * only after a body began.
 */
#include "service/transport.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "REUSE/message.h"
#include "platform/platform.h"

namespace Tintora {

// ---------------------------------------------------------------- sinks

bool StringSink::Begin(std::uint32_t expectedLength) {
  // Only a hint: a reply announcing an absurd length must not make us grab it up front.
  constexpr std::uint32_t kMaxReserve = 256u << 20;
  // Reserves the smaller of the announced length and kMaxReserve (268,435,456 bytes), but never
  // below what the body already holds. For example, an announced 1,000,000,000 bytes reserves
  // 268,435,456.
  try {
    body_.reserve(std::max<std::size_t>(body_.size(), std::min(expectedLength, kMaxReserve)));
  } catch (...) {
    // A failed allocation becomes a refusal, which OnBody reports as a stopped transfer.
    return false;
  }
  return true;
}

void StringSink::End(bool) {}

bool StringSink::Write(const char* data, std::uint32_t length) {
  try {
    // Append takes an explicit length, so zero bytes in the reply are kept too.
    body_.append(data, length);
  } catch (...) {
    return false;
  }
  return true;
}

// Stores the chunk before reporting progress, passing the same fixed percent and an empty text
// each time. A non-zero answer returns false, which OnBody turns into a sink stop, so
// SinkStopped() then reads true.
bool StringSinkWithProgress::Write(const char* data, std::uint32_t length) {
  if (!StringSink::Write(data, length)) return false;
  if (progress_ && progress_(percent_, "") != 0) return false;
  return true;
}

// ---------------------------------------------------------------- form

std::string EscapeFormValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // At worst every byte becomes three characters, so one reservation covers the whole result.
  out.reserve(value.size() * 3);
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    // Control bytes, space, DEL and every byte from 0x80 up start out escaped; the switch adds the
    // listed marks. For example, "a b+c&d" becomes "a%20b%2Bc%26d".
    bool escape = c <= 0x20 || c >= 0x7f;
    switch (c) {
      case '%': case '<': case '>': case '"': case '{': case '}':
      case '|': case '\\': case '^': case '[': case ']': case '`':
      // The form's own separators: unescaped, a decoder would split the value there.
      case '&': case '=':
        escape = true;
        break;
      default:
        break;
    }
    // '+' is always escaped because form decoders read a literal '+' as a space.
    if (c == '+') {
      out += "%2B";
    } else if (escape) {
      out += '%';
      // The high nibble comes first, in upper case: byte 0xC3 gives "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string BuildFormBody(const Form& form) {
  std::string body;
  bool first = true;
  // std::map iterates in key order, so {b:"2", a:"x y"} always yields "a=x%20y&b=2". An empty form
  // gives an empty body.
  for (const auto& [key, value] : form) {
    if (!first) body += '&';
    first = false;
    body += key;
    body += '=';
    body += EscapeFormValue(value);
  }
  return body;
}

// ---------------------------------------------------------------- client

namespace {

bool GlobalInit() {
  static std::once_flag once;
  static bool ok = false;
  // call_once runs the global libcurl setup once per process, even with concurrent clients. The
  // result is cached, so after a failed setup every later client reports not ready.
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

// Lets std::unique_ptr release each libcurl handle type with its own cleanup function, chosen by
// overload.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part that is absent, such as a port, comes back empty just like an error. The text libcurl
  // allocated is copied, then released with curl_free.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string s(text);
  curl_free(text);
  return s;
}

struct ParsedUrl {
  std::string scheme, host, path;
  std::uint16_t port = 0;  // 0 = none in the URL
};

// Fails on text libcurl cannot parse, a port of 0 or above 65535, a scheme other than http or
// https, or a host that is empty or longer than 1024 characters. A URL without a port leaves port
// at 0, so callers can pick a default.
bool ParseUrl(const std::string& text, ParsedUrl& out) {
  std::unique_ptr<CURLU, CurlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  out.scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  out.host = UrlPart(url.get(), CURLUPART_HOST);
  out.path = UrlPart(url.get(), CURLUPART_PATH);
  std::string port = UrlPart(url.get(), CURLUPART_PORT);
  out.port = 0;
  if (!port.empty()) {
    unsigned long p = std::strtoul(port.c_str(), nullptr, 10);
    if (p == 0 || p > 65535) return false;
    out.port = static_cast<std::uint16_t>(p);
  }
  return (out.scheme == "http" || out.scheme == "https") && !out.host.empty() && out.host.size() <= 1024;
}

// State of one transfer, shared with the libcurl callbacks.
struct Transfer {
  CURL* curl = nullptr;
  Sink* sink = nullptr;
  bool download = false;  // error pages never reach the sink
  // Set once the first chunk has passed the checks. Perform calls End only when this is set, and
  // treats an unset value as no reply.
  bool begun = false;
  bool ok = true;
  // Copied into HttpClient::sinkStopped_ after the transfer.
  bool sinkStopped = false;
  bool refused = false;  // the reply was turned away before reaching the sink
  Timeouts limits;
  using Clock = std::chrono::steady_clock;
  // Refreshed by OnBody, OnConnected and any change in the byte counters; OnProgress measures idle
  // time from it.
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastDown = 0, lastUp = 0;
  // Stays false until OnConnected runs; until then OnProgress enforces nothing.
  bool connected = false;
};

// Returning anything other than total makes libcurl abort with a write error, so each refusal path
// marks the Transfer and returns 0.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t total = size * count;
  t->lastActivity = Transfer::Clock::now();
  try {
    // The status and announced length are checked only on the first chunk; later chunks go
    // straight to the sink.
    if (!t->begun) {
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (t->download && (status < 200 || status > 299)) {
        t->refused = true;
        t->ok = false;
        return 0;
      }
      // -1 means the reply announced no length, and Begin then gets 0.
      curl_off_t length = -1;
      curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // A length above 4,294,967,295 cannot be passed to Begin as uint32_t, so the reply is
      // refused rather than truncated.
      if (length > static_cast<curl_off_t>(std::numeric_limits<std::uint32_t>::max())) {
        t->refused = true;
        t->ok = false;
        return 0;
      }
      // Set before Begin, so Perform still calls End when Begin refuses.
      t->begun = true;
      if (!t->sink->Begin(length > 0 ? static_cast<std::uint32_t>(length) : 0)) {
        t->ok = false;
        t->sinkStopped = true;
        return 0;
      }
    }
    for (size_t done = 0; done < total;) {
      // No Write exceeds kChunkSize: 12,000 bytes reach the sink as 5,120, 5,120 and 1,760.
      auto piece = static_cast<std::uint32_t>(std::min<size_t>(total - done, HttpClient::kChunkSize));
      if (!t->sink->Write(data + done, piece)) {
        t->ok = false;
        t->sinkStopped = true;
        return 0;
      }
      done += piece;
    }
  } catch (...) {
    t->ok = false;
    t->sinkStopped = true;
    return 0;
  }
  return total;
}

// Called by libcurl at least once a second: enforces the send and receive
// limits as the longest time without progress.
int OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t upTotal, curl_off_t upNow) {
  auto* t = static_cast<Transfer*>(user);
  auto now = Transfer::Clock::now();
  if (downNow != t->lastDown || upNow != t->lastUp) {
    t->lastDown = downNow;
    t->lastUp = upNow;
    t->lastActivity = now;
  }
  if (!t->connected) return 0;  // the connect limit is libcurl's own
  // While upload bytes remain, the send limit applies; afterwards, and for a GET where upTotal is
  // 0, the receive limit applies.
  bool sending = upTotal > 0 && upNow < upTotal;
  long limit = sending ? t->limits.send : t->limits.receive;
  if (limit <= 0) return 0;
  auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - t->lastActivity).count();
  // For example, with a receive limit of 30,000 ms and the last byte 30,001 ms ago, this returns 1
  // and libcurl aborts the transfer.
  return idle > limit ? 1 : 0;
}

// Runs after the connection is ready and before the request goes out. Starting the idle clock here
// keeps connect time out of the send and receive limits.
int OnConnected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->lastActivity = Transfer::Clock::now();
  return CURL_PREREQFUNC_OK;
}

// Loads the extra CA file into the store of libcurl's TLS context, alongside its default
// certificates. A file that cannot be loaded ends the transfer with CURLE_SSL_CACERT_BADFILE.
CURLcode OnSslContext(CURL*, void* sslContext, void* user) {
  const auto* caFile = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  if (!store || X509_STORE_load_file(store, caFile->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

}  // namespace

struct HttpClient::Request {
  std::string url;
  std::string verb;
  std::string body;
  bool post = false;
  bool download = false;
  bool secure = false;
  Timeouts limits;
};

HttpClient::HttpClient(const std::string& endpointUrl, std::uint16_t port) {
  ready_ = GlobalInit();
  caFile_ = platform::GetSettingOr("TINTORA_CA_FILE", "");
  // How long a service request may wait for its reply without progress.
  if (auto ms = platform::GetSetting("TINTORA_REQUEST_TIMEOUT_MS")) {
    char* end = nullptr;
    long v = std::strtol(ms->c_str(), &end, 10);
    // Only a whole number from 1 up to the current receive limit (1,800,000 ms by default) is
    // taken. "5000" is accepted; "5s", "0" and "2000000" keep the default and log a warning.
    if (!ms->empty() && *end == '\0' && v > 0 && v <= requestTimeouts_.receive)
      requestTimeouts_.receive = v;
    else
      KM_WARNING("TINTORA_REQUEST_TIMEOUT_MS: \"%s\" is not a number of milliseconds from 1 to %ld; using %ld",
                 ms->c_str(), requestTimeouts_.receive, requestTimeouts_.receive);
  }
  ParsedUrl u;
  if (ParseUrl(endpointUrl, u)) {
    host_ = u.host;
    secure_ = u.scheme == "https";
    // A port written in the URL wins; otherwise the caller's, else the scheme's.
    port_ = u.port ? u.port : port ? port : static_cast<std::uint16_t>(secure_ ? 443 : 80);
  } else {
    // An unusable URL leaves host_ empty, so every SendRequest returns false.
    port_ = port;
  }
}

HttpClient::~HttpClient() = default;

// A field is copied unless the argument is that very member, so passing Proxy() back in leaves
// proxy_ alone.
void HttpClient::SetProxy(const std::string& proxy, const std::string& user, const std::string& password) {
  if (&proxy != &proxy_) proxy_ = proxy;
  if (&user != &proxyUser_) proxyUser_ = user;
  if (&password != &proxyPassword_) proxyPassword_ = password;
}

bool HttpClient::SendRequest(const std::string& path, const std::string& verb, const Form& form, Sink* sink) {
  sinkStopped_ = false;
  lastStatus_ = 0;
  // The status and stop flag are reset before the early returns, so a refused call never shows the
  // previous call's values.
  if (!ready_ || !sink || host_.empty()) return false;
  Request r;
  // The port is always written out, and a single slash joins it to path, so path must not start
  // with one.
  r.url = (secure_ ? "https://" : "http://") + host_ + ":" + std::to_string(port_) + "/" + path;
  r.verb = verb;
  r.body = BuildFormBody(form);
  r.post = true;
  r.secure = secure_;
  r.limits = requestTimeouts_;
  return Perform(r, sink);
}

bool HttpClient::Download(const std::string& url, Sink* sink) {
  sinkStopped_ = false;
  lastStatus_ = 0;
  if (!ready_ || !sink) return false;
  ParsedUrl u;
  // The URL is parsed only to vet it and learn its scheme; the text itself is used as given.
  if (!ParseUrl(url, u)) return false;
  Request r;
  r.url = url;
  r.verb = "GET";
  r.download = true;
  r.secure = u.scheme == "https";
  // Downloads use their own limits, by default 60 s connect, 30 s send and 30 s receive.
  r.limits = downloadTimeouts_;
  return Perform(r, sink);
}

// The callbacks receive the address of Transfer t, a local variable. curl_easy_perform runs every
// callback before it returns, so t outlives them.
bool HttpClient::Perform(const Request& request, Sink* sink) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return false;
  CURL* c = curl.get();
  Transfer t;
  t.curl = c;
  t.sink = sink;
  t.download = request.download;
  t.limits = request.limits;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Like the platform's default policy: never follow a redirect from https to http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  // Stops libcurl from using signals for its timeouts, which matters when clients run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkSize));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // Progress callbacks are off by default; turning them on lets OnProgress enforce the idle
  // limits.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, OnConnected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, request.limits.connect);

  // TLS: the peer and its name are always checked.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The data pointer is set only if the callback was accepted. caFile_ is a member, so it outlives
  // the transfer.
  if (!caFile_.empty() && curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, OnSslContext) == CURLE_OK)
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFile_);

  // Only the proxy we were given: never one from the environment.
  if (proxy_.empty()) {
    // An empty proxy string makes libcurl use no proxy, even when proxy environment variables are
    // set.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, proxy_.c_str());
    curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
    curl_easy_setopt(c, CURLOPT_PROXYPORT, 80L);
    // An empty exclusion list overrides any NO_PROXY variable, so every host goes through the
    // proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!proxyUser_.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser_.c_str());
      if (!proxyPassword_.empty()) curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword_.c_str());
    }
  }

  std::unique_ptr<curl_slist, CurlDeleter> headers;
  if (request.post) {
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    // The empty "Expect:" header stops libcurl from sending Expect: 100-continue and waiting for
    // the server before sending the body.
    if (h) h = curl_slist_append(h, "Expect:");
    headers.reset(h);
    if (!headers) return false;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // The size is set before the data, so libcurl does not measure the body with strlen. The body
    // is not copied and must live until perform returns, which request ensures.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str());
    // Any other verb keeps the form body and only renames the method.
    if (request.verb != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.verb.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  // Read even after a failure; it stays 0 when no reply arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  lastStatus_ = status;
  sinkStopped_ = t.sinkStopped;

  bool ok = t.ok && rc == CURLE_OK;
  if (t.begun) {
    try {
      sink->End(ok);
    } catch (...) {
      ok = false;
    }
  }
  // An empty body is never a reply.
  if (!t.begun) return false;
  if (!ok) return false;
  // A download answered with 206 succeeds, while a request answered with 201 fails even with its
  // whole body in the sink.
  return request.download ? status >= 200 && status <= 299 : status == 200;
}

}  // namespace Tintora
