/*
 * Tests the HTTP client's form encoding, request and download paths against real loopback servers.
 * The form tests call the escaping and body-building functions directly. The transfer tests run a
 * cpp-httplib server with fixed routes and record each Begin, Write and End call that a transfer
 * makes on a sink. The raw tests write replies byte for byte to check framing and receive limits,
 * and the proxy tests point the client at a recording server. The TLS test creates a self-signed
 * certificate and checks trust through both SetCaFile and the TINTORA_CA_FILE environment
 * variable.
 */
#include "service/transport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "test_servers.h"

namespace {

using namespace service_test;
using Tintora::Form;
using Tintora::HttpClient;

// Records every call a transfer makes on its sink.
class RecordingSink : public Tintora::Sink {
 public:
  // Returning acceptBegin lets a test refuse the transfer before any body arrives. The expected
  // size goes into the call text, so tests compare it as a string.
  bool Begin(std::uint32_t expected) override {
    calls.push_back("Begin(" + std::to_string(expected) + ")");
    return acceptBegin;
  }
  void End(bool ok) override { calls.push_back(ok ? "End(1)" : "End(0)"); }
  bool Write(const char* data, std::uint32_t length) override {
    calls.push_back("Write");
    sizes.push_back(length);
    body.append(data, length);
    // writesAllowed counts down on every call. A value of 1 makes the first Write return false,
    // which stops the transfer after one chunk. The large default never reaches zero in these
    // tests.
    return --writesAllowed > 0;
  }
  std::vector<std::string> calls;
  std::vector<std::uint32_t> sizes;
  std::string body;
  bool acceptBegin = true;
  int writesAllowed = 1 << 30;
};

std::string Base64(const std::string& s) {
  // EVP_EncodeBlock writes 4 bytes for each started 3-byte group, followed by a terminating zero,
  // hence the rounded-up group count plus one. For 22 input bytes that is 4*8+1 = 33. The returned
  // length excludes the zero, and the resize drops it.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // Bytes cycle through the lower-case letters in steps of 7: index 0 is 'a', 1 is 'h' and 4 is
  // 'c'. A body shifted by any offset that is not a multiple of 26 therefore no longer compares
  // equal.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

TEST(FormEscaping, ValuesAreEscapedByTheServiceRule) {
  struct Case {
    std::string value, sent;
  } cases[] = {
      {"abcXYZ019", "abcXYZ019"},
      {"/KumiMl+miex4/cwu3ZgUA==", "/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D"},  // a Base64 digest
      {"a+b+", "a%2Bb%2B"},
      {"a&b=c", "a%26b%3Dc"},  // the form's separators, so that a decoder keeps the value whole
      {"a b", "a%20b"},
      {"100%", "100%25"},
      {"%2B", "%252B"},
      {"<>\"{}|\\^[]`", "%3C%3E%22%7B%7D%7C%5C%5E%5B%5D%60"},
      {std::string("\x01\x1f\x7f", 3), "%01%1F%7F"},
      {"\xc3\xa9", "%C3%A9"},
      {"/?#:;@$,!*'()~-_.", "/?#:;@$,!*'()~-_."},
      {"", ""},
  };
  // The input value is appended to any failure message, so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(Tintora::EscapeFormValue(c.value), c.sent) << c.value;
}

TEST(FormEscaping, BodyGoesOutSortedByKeyWithKeysUnescaped) {
  Form form{{"b", "2"}, {"a", "x+y"}, {"C", "z z"}, {"k&y", "v"}};
  // Keys are sorted by byte value, so upper-case "C" comes before "a". Keys pass through
  // unescaped, so "k&y" stays as written even though it holds a separator.
  EXPECT_EQ(Tintora::BuildFormBody(form), "C=z%20z&a=x%2By&b=2&k&y=v");
  EXPECT_EQ(Tintora::BuildFormBody({}), "");
  EXPECT_EQ(Tintora::BuildFormBody({{"only", ""}}), "only=");
}

TEST(HttpClient, PostsTheFormWithItsHeaders) {
  TestServer server;
  std::mutex m;
  std::string body, type, agent, method, path;
  server->Post(".*", [&](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard<std::mutex> lock(m);
    body = q.body;
    type = q.get_header_value("Content-Type");
    agent = q.get_header_value("User-Agent");
    method = q.method;
    path = q.path;
    r.set_content("<ok/>", "application/xml");
  });
  server.Start();
  // 443 is the caller's port, but the URL from Url() names its own port, and the test expects that
  // one to win.
  HttpClient client(server.Url(), 443);
  EXPECT_EQ(client.Port(), server.Port());  // the URL's own port wins
  Tintora::StringSink sink;
  ASSERT_TRUE(client.SendRequest("3/User/DetailsXML", "POST",
                                 {{"UserID", "a&b"}, {"Password", "/KumiMl+miex4/cwu3ZgUA=="}, {"ApplicationID", "X Y"}},
                                 &sink));
  EXPECT_EQ(sink.Body(), "<ok/>");
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(method, "POST");
  EXPECT_EQ(path, "/3/User/DetailsXML");
  // The fields arrive sorted by key with each value escaped, the same rule the BuildFormBody test
  // checks.
  EXPECT_EQ(body, "ApplicationID=X%20Y&Password=/KumiMl%2Bmiex4/cwu3ZgUA%3D%3D&UserID=a%26b");
  EXPECT_EQ(type, "application/x-www-form-urlencoded");
  EXPECT_EQ(agent, "Tintora REST Client/1.0");
}

TEST(HttpClient, PortComesFromTheUrlThenTheCallerThenTheScheme) {
  struct Case {
    const char* url;
    std::uint16_t given;
    std::uint16_t port;
    bool secure;
    const char* host;
  } cases[] = {
      {"https://service.example.com", 443, 443, true, "service.example.com"},
      {"https://service.example.com:8443/api", 443, 8443, true, "service.example.com"},
      {"https://service.example.com", 0, 443, true, "service.example.com"},
      {"http://service.example.com", 0, 80, false, "service.example.com"},
      {"http://service.example.com", 8080, 8080, false, "service.example.com"},
      {"HTTP://127.0.0.1:9/", 443, 9, false, "127.0.0.1"},
      {"no url at all", 5, 5, false, ""},
      {"ftp://service.example.com", 5, 5, false, ""},
  };
  // Going by these cases, a port in the URL wins, then a non-zero caller port, then 443 for https
  // or 80 for http. The scheme is matched without regard to case. A URL that is neither http nor
  // https leaves the host empty and keeps the caller's port.
  for (const auto& c : cases) {
    HttpClient client(c.url, c.given);
    EXPECT_EQ(client.Port(), c.port) << c.url;
    EXPECT_EQ(client.Secure(), c.secure) << c.url;
    EXPECT_EQ(client.Host(), c.host) << c.url;
  }
  HttpClient broken("no url at all", 5);
  Tintora::StringSink sink;
  // A client whose URL did not parse fails every request, with or without a sink.
  EXPECT_FALSE(broken.SendRequest("x", "POST", {}, &sink));
  EXPECT_FALSE(broken.SendRequest("x", "POST", {}, nullptr));
}

class TransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The status code is taken from the path, so one route serves any status and its body names
    // that status.
    server_->Post("/status/(\\d+)", [](const httplib::Request& q, httplib::Response& r) {
      r.status = std::stoi(q.matches[1]);
      r.set_content("status page " + std::string(q.matches[1]), "text/plain");
    });
    server_->Get("/status/(\\d+)", [](const httplib::Request& q, httplib::Response& r) {
      r.status = std::stoi(q.matches[1]);
      r.set_content("status page " + std::string(q.matches[1]), "text/plain");
    });
    // 12000 bytes needs at least three chunks of 5120, which is enough to check chunk sizes and
    // ordering.
    server_->Get("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(Pattern(12000), "application/gzip"); });
    server_->Post("/big", [](const httplib::Request&, httplib::Response& r) { r.set_content(Pattern(12000), "text/xml"); });
    server_->Get("/moved", [](const httplib::Request&, httplib::Response& r) {
      // The redirect also carries its own body, which a download must not pass on to the sink.
      r.set_redirect("/big");
      r.set_content("moved page", "text/html");
    });
    server_->Get("/empty", [](const httplib::Request&, httplib::Response& r) { r.set_content("", "text/plain"); });
    server_->Get("/chunked", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        // No length is announced. The body is sent in 3000-byte pieces at offsets 0, 3000 and
        // 6000, and done() ends it at 9000.
        if (offset >= 9000) {
          sink.done();
          return true;
        }
        std::string piece = Pattern(9000).substr(offset, 3000);
        return sink.write(piece.data(), piece.size());
      });
    });
    // Announces 10000 bytes, sends 4000 and closes.
    server_->Get("/short", [](const httplib::Request&, httplib::Response& r) {
      r.set_content_provider(10000, "application/gzip", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= 4000) return false;
        std::string piece = Pattern(4000);
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.Start();
  }
  std::string Url(const std::string& path) const { return server_.Url() + path; }

  TestServer server_;
};

TEST_F(TransferTest, SinkGetsBeginChunksOfAtMost5120BytesThenEnd) {
  HttpClient client(server_.Url(), 0);
  for (bool download : {false, true}) {
    RecordingSink sink;
    bool ok = download ? client.Download(Url("/big"), &sink) : client.SendRequest("big", "POST", {}, &sink);
    EXPECT_TRUE(ok);
    // The sink must see at least Begin, three Writes and End, because 12000 bytes cannot fit into
    // fewer than three chunks of at most kChunkSize.
    ASSERT_GE(sink.calls.size(), 4u);
    EXPECT_EQ(sink.calls.front(), "Begin(12000)");
    EXPECT_EQ(sink.calls.back(), "End(1)");
    for (auto n : sink.sizes) EXPECT_LE(n, HttpClient::kChunkSize);
    EXPECT_EQ(sink.body, Pattern(12000));
  }
}

TEST_F(TransferTest, StatusDecidesTheOutcome) {
  HttpClient client(server_.Url(), 0);
  // A request needs 200; its error page still reaches the sink.
  for (int status : {200, 201, 404, 500}) {
    RecordingSink sink;
    EXPECT_EQ(client.SendRequest("status/" + std::to_string(status), "POST", {}, &sink), status == 200) << status;
    EXPECT_EQ(sink.body, "status page " + std::to_string(status));
    // LastStatus keeps the status of the latest reply whether or not the request counted as a
    // success.
    EXPECT_EQ(client.LastStatus(), status);
  }
  // A download takes any 2xx, and an error page is never a file.
  for (int status : {200, 203, 404, 500}) {
    RecordingSink sink;
    bool good = status / 100 == 2;
    EXPECT_EQ(client.Download(Url("/status/" + std::to_string(status)), &sink), good) << status;
    // A failed download makes no sink call at all, not even Begin. SinkStopped stays false because
    // the sink never refused anything.
    EXPECT_EQ(sink.calls.empty(), !good) << status;
    EXPECT_FALSE(client.SinkStopped());
  }
}

TEST_F(TransferTest, DownloadFollowsRedirectsAndKeepsOnlyTheFile) {
  HttpClient client(server_.Url(), 0);
  RecordingSink sink;
  // The sink sees only the file the redirect leads to, and its Begin reports the target's length.
  EXPECT_TRUE(client.Download(Url("/moved"), &sink));
  EXPECT_EQ(sink.calls.front(), "Begin(12000)");
  EXPECT_EQ(sink.body, Pattern(12000));
}

TEST_F(TransferTest, RepliesWithoutLengthAreReadToTheirEnd) {
  HttpClient client(server_.Url(), 0);
  RecordingSink sink;
  EXPECT_TRUE(client.Download(Url("/chunked"), &sink));
  // Begin receives 0 when the reply carries no Content-Length.
  EXPECT_EQ(sink.calls.front(), "Begin(0)");
  EXPECT_EQ(sink.calls.back(), "End(1)");
  EXPECT_EQ(sink.body, Pattern(9000));
}

TEST_F(TransferTest, ShortOrEmptyBodiesFail) {
  HttpClient client(server_.Url(), 0);
  RecordingSink shortSink;
  EXPECT_FALSE(client.Download(Url("/short"), &shortSink));
  EXPECT_EQ(shortSink.calls.front(), "Begin(10000)");
  EXPECT_EQ(shortSink.calls.back(), "End(0)");
  EXPECT_EQ(shortSink.body.size(), 4000u);

  RecordingSink empty;
  // An empty body fails before Begin, so the sink sees no calls. A null sink also fails, and so
  // does a file URL, which likewise leaves the sink untouched.
  EXPECT_FALSE(client.Download(Url("/empty"), &empty));
  EXPECT_TRUE(empty.calls.empty());
  EXPECT_FALSE(client.Download(Url("/big"), nullptr));
  EXPECT_FALSE(client.Download("file:///etc/hostname", &empty));
  EXPECT_TRUE(empty.calls.empty());
}

TEST_F(TransferTest, SinkCanRefuseOrStopTheTransfer) {
  HttpClient client(server_.Url(), 0);
  RecordingSink refusing;
  refusing.acceptBegin = false;
  EXPECT_FALSE(client.Download(Url("/big"), &refusing));
  // Even a refused Begin is followed by End(0), so a sink can always close whatever it opened.
  EXPECT_EQ(refusing.calls, (std::vector<std::string>{"Begin(12000)", "End(0)"}));
  EXPECT_TRUE(client.SinkStopped());

  RecordingSink stopping;
  stopping.writesAllowed = 1;
  EXPECT_FALSE(client.SendRequest("big", "POST", {}, &stopping));
  // One Write and then End(0): the sink's false return ends the reading at once, and SinkStopped
  // records that the sink was the cause.
  EXPECT_EQ(stopping.calls, (std::vector<std::string>{"Begin(12000)", "Write", "End(0)"}));
  EXPECT_TRUE(client.SinkStopped());
}

int g_progressCalls = 0;
int g_progressPercent = -1;
int g_cancelAfter = 0;
// Counts calls and records the last percent. It returns 1 once the count reaches g_cancelAfter,
// and the tests below treat a non-zero return as cancelling the transfer. Text is expected to be
// empty on every call.
int Progress(int percent, const char* text) {
  ++g_progressCalls;
  g_progressPercent = percent;
  EXPECT_STREQ(text, "");
  return g_progressCalls >= g_cancelAfter ? 1 : 0;
}

TEST_F(TransferTest, ProgressIsReportedPerChunkAndCanCancel) {
  HttpClient client(server_.Url(), 0);
  g_progressCalls = 0;
  g_cancelAfter = 1000;
  // The last percent reported is expected to equal the 60 passed here.
  Tintora::StringSinkWithProgress sink(Progress, 60);
  EXPECT_TRUE(client.Download(Url("/big"), &sink));
  EXPECT_EQ(sink.Body(), Pattern(12000));
  EXPECT_GE(g_progressCalls, 3);  // 12000 bytes in chunks of at most 5120
  EXPECT_EQ(g_progressPercent, 60);

  g_progressCalls = 0;
  g_cancelAfter = 1;
  Tintora::StringSinkWithProgress cancelled(Progress, 60);
  // Returning non-zero on the first report stops the download after one call and marks the sink as
  // the one that stopped it.
  EXPECT_FALSE(client.Download(Url("/big"), &cancelled));
  EXPECT_EQ(g_progressCalls, 1);
  EXPECT_TRUE(client.SinkStopped());

  // A null callback reports nothing and must not stop the download.
  Tintora::StringSinkWithProgress silent(nullptr, 0);
  EXPECT_TRUE(client.Download(Url("/big"), &silent));
}

// Replies whose framing the client must get right, written byte for byte.
TEST(HttpClientRaw, HeaderSpellingsAndCloseDelimitedBodies) {
  // A close-delimited body with no length succeeds. A zero length fails like an empty download. A
  // length larger than the data sent fails, but the sink keeps the bytes that did arrive.
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    std::string body;
  } cases[] = {
      {"lower-case header", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello", true, "hello"},
      {"two blanks", "HTTP/1.1 200 OK\r\nContent-Length:  5\r\n\r\nhello", true, "hello"},
      {"no length, closed", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello world", true, "hello world"},
      {"length 0", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, ""},
      {"closed early", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", false, "hello"},
      {"garbage", "this is not http\r\n\r\n", false, ""},
  };
  for (const auto& c : cases) {
    // Each case gets its own server, so one reply's connection never reaches the next case. The
    // answer ignores the request and writes the raw reply.
    RawServer server([&](int fd, const std::string&) { WriteAll(fd, c.reply); });
    HttpClient client(server.Url(), 0);
    Tintora::StringSink sink;
    EXPECT_EQ(client.SendRequest("x", "POST", {}, &sink), c.ok) << c.name;
    EXPECT_EQ(sink.Body(), c.body) << c.name;
  }
}

TEST(HttpClientRaw, StalledRepliesEndAtTheReceiveLimit) {
  // Answers the head and a little body, then goes silent until the client leaves.
  RawServer server([](int fd, const std::string&) {
    WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc");
    // Holds the connection open and silent for up to 20 s, or until the client closes or sends
    // more.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 20000);
  });
  HttpClient client(server.Url(), 0);
  Tintora::Timeouts limits;
  // Both requests and downloads use the same receive limit of 300, so each stalled call should end
  // well inside the 15 s bound checked below.
  limits.receive = 300;
  client.SetRequestTimeouts(limits);
  client.SetDownloadTimeouts(limits);
  auto start = std::chrono::steady_clock::now();
  Tintora::StringSink sink;
  EXPECT_FALSE(client.SendRequest("x", "POST", {}, &sink));
  EXPECT_FALSE(client.Download(server.Url() + "/f", &sink));
  // Bounded by the limits set above, not by the 30-minute default.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST(HttpClient, ConnectionRefusedFails) {
  // ClosedPort is bound but not listening, so the connection is refused at once.
  HttpClient client("http://127.0.0.1:" + std::to_string(ClosedPort()), 0);
  RecordingSink sink;
  EXPECT_FALSE(client.SendRequest("x", "POST", {}, &sink));
  EXPECT_FALSE(client.Download("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/f", &sink));
  EXPECT_TRUE(sink.calls.empty());
  // Without a reply there is no status, so LastStatus stays 0.
  EXPECT_EQ(client.LastStatus(), 0);
}

// A loopback stand-in for a forward proxy: answers every request itself and
// records how it was asked.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // One recorder serves both routes. The mutex guards the recorded fields, which the server
    // thread writes and the test thread reads.
    auto record = [this](const httplib::Request& q, httplib::Response& r) {
      std::lock_guard<std::mutex> lock(m_);
      target_ = q.path;
      auth_ = q.get_header_value("Proxy-Authorization");
      ++hits_;
      r.set_content("via proxy", "text/plain");
    };
    proxy_->Post(".*", record);
    proxy_->Get(".*", record);
    proxy_.Start();
  }
  TestServer proxy_;
  std::mutex m_;
  std::string target_, auth_;
  int hits_ = 0;
};

TEST_F(ProxyTest, RequestsAndDownloadsGoThroughTheProxyWithItsLogin) {
  // Hosts under .invalid never resolve, so a success shows that the request went through the
  // proxy.
  HttpClient client("http://service.invalid", 0);
  client.SetProxy("127.0.0.1:" + std::to_string(proxy_.Port()), "proxyuser", "pr0xy:secret");
  EXPECT_EQ(client.Proxy(), "127.0.0.1:" + std::to_string(proxy_.Port()));
  Tintora::StringSink sink;
  ASSERT_TRUE(client.SendRequest("3/User/DetailsXML", "POST", {{"UserID", "u"}}, &sink));
  EXPECT_EQ(sink.Body(), "via proxy");
  {
    std::lock_guard<std::mutex> lock(m_);
    // Through a forward proxy the request line carries the absolute URL, so the path the proxy
    // sees is the whole URL.
    EXPECT_EQ(target_, "http://service.invalid/3/User/DetailsXML");
    // In Basic credentials only the first colon separates user from password, so the colon inside
    // the password is sent as is.
    EXPECT_EQ(auth_, "Basic " + Base64("proxyuser:pr0xy:secret"));
  }
  Tintora::StringSink file;
  ASSERT_TRUE(client.Download("http://files.invalid/lib.gz", &file));
  std::lock_guard<std::mutex> lock(m_);
  EXPECT_EQ(target_, "http://files.invalid/lib.gz");
  EXPECT_EQ(hits_, 2);
}

TEST_F(ProxyTest, PasswordWithoutUserIsNeverSent) {
  HttpClient client("http://service.invalid", 0);
  client.SetProxy("127.0.0.1:" + std::to_string(proxy_.Port()), "", "secret");
  Tintora::StringSink sink;
  ASSERT_TRUE(client.SendRequest("x", "POST", {}, &sink));
  std::lock_guard<std::mutex> lock(m_);
  // A password without a user produces no Proxy-Authorization header at all.
  EXPECT_EQ(auth_, "");
}

TEST_F(ProxyTest, NoProxyMeansNoneEvenWhenTheEnvironmentNamesOne) {
  std::string proxy = "http://127.0.0.1:" + std::to_string(proxy_.Port());
  ::setenv("http_proxy", proxy.c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.c_str(), 1);
  TestServer direct;
  direct->Post(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("direct", "text/plain"); });
  direct.Start();
  HttpClient client(direct.Url(), 0);
  Tintora::StringSink sink;
  EXPECT_TRUE(client.SendRequest("x", "POST", {}, &sink));
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(sink.Body(), "direct");
  std::lock_guard<std::mutex> lock(m_);
  // A hit count of 0 shows the proxy named in the environment was ignored.
  EXPECT_EQ(hits_, 0);
}

TEST(HttpClientTls, CertificatesAreVerifiedWithTheExtraCaFile) {
  TempDir dir;
  std::string cert, key;
  ASSERT_TRUE(MakeCertificate(dir, cert, key)) << "the openssl program is not available";
  TestServer server(cert, key);
  ASSERT_TRUE(server->is_valid());
  server->Post(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("secure", "text/plain"); });
  server->Get(".*", [](const httplib::Request&, httplib::Response& r) { r.set_content("file", "text/plain"); });
  server.Start();
  std::string url = "https://127.0.0.1:" + std::to_string(server.Port());

  ::unsetenv("TINTORA_CA_FILE");
  HttpClient untrusted(url, 443);
  Tintora::StringSink sink;
  EXPECT_FALSE(untrusted.SendRequest("x", "POST", {}, &sink));  // self-signed, not trusted
  EXPECT_FALSE(untrusted.Download(url + "/f", &sink));

  ::setenv("TINTORA_CA_FILE", cert.c_str(), 1);
  HttpClient trusted(url, 443);
  ::unsetenv("TINTORA_CA_FILE");
  EXPECT_TRUE(trusted.Secure());
  ASSERT_TRUE(trusted.SendRequest("x", "POST", {}, &sink));
  EXPECT_EQ(sink.Body(), "secure");
  Tintora::StringSink file;
  EXPECT_TRUE(trusted.Download(url + "/f", &file));
  EXPECT_EQ(file.Body(), "file");

  // Trusted issuer, wrong name: still refused.
  HttpClient wrongName("https://localhost:" + std::to_string(server.Port()), 0);
  wrongName.SetCaFile(cert);
  EXPECT_FALSE(wrongName.SendRequest("x", "POST", {}, &sink));

  // An unreadable CA file fails the request rather than skipping verification.
  HttpClient missingCa(url, 0);
  missingCa.SetCaFile(dir.Sub("missing.pem"));
  EXPECT_FALSE(missingCa.SendRequest("x", "POST", {}, &sink));
}

}  // namespace
