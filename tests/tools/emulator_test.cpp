// The service emulator, driven through the service client's own transport
// and REST methods.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "REUSE/files.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "service/rest.h"

namespace {

namespace fs = std::filesystem;
using namespace Tintora;
using tintora_test::EmulatorProcess;

const char* const kLibA = "0b7c2a52-5c1d-4b8e-9a55-1e2f3a4b5c6d";
const char* const kLibB = "1c8d3b63-6d2e-4c9f-8b66-2f3a4b5c6d7e";

// Runs the client's own digest routine, so the accounts file holds exactly the value a `Session`
// built from the same password sends.
std::string Digest(const std::string& password) {
  std::string d;
  Session::PasswordDigest(password, d);
  return d;
}

// Whole gzip stream inflated; false unless the stream ends properly.
bool Gunzip(const std::string& data, std::string& out) {
  z_stream z{};
  // Window bits 31 are 15 plus 16, which makes zlib expect a gzip header and trailer rather than a
  // raw or zlib stream.
  if (inflateInit2(&z, 31) != Z_OK) return false;
  out.clear();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  char buf[65536];
  // `inflate` returns `Z_OK` while it makes progress and `Z_STREAM_END` at the trailer. A stream
  // cut short runs out of input and ends the loop with `Z_BUF_ERROR`. Any other error code also
  // ends the loop.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Output from the last call is kept even when it fails, so `out` holds whatever could be
    // inflated before the cut.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  // Only a stream that reached its trailer counts, which is how the truncate fault is told apart
  // from a good download.
  return rc == Z_STREAM_END;
}

// Gives the text after the first `open` up to the next `close`. For example, `Between("<A>x</A>",
// "<A>", "</A>")` is "x". A missing tag and an empty element both give "", and tests rely on that
// when they expect no URL.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  std::size_t a = s.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  std::size_t b = s.find(close, a);
  return b == std::string::npos ? std::string() : s.substr(a, b - a);
}

class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id plus a random number keeps parallel runs of this binary from sharing a
    // folder.
    dir_ = fs::temp_directory_path() / ("tintora_emulator_" + std::to_string(::getpid()) + "_" + std::to_string(rd()));
    fs::create_directories(dir_ / "libs");
    WriteAccounts("");
    // Something CxF-like and large enough to be cut in the middle.
    doc_ = "<?xml version=\"1.0\"?>\n<cc:CxF xmlns:cc=\"http://colorexchangeformat.com/CxF3-core\">\n";
    // The fixed seed gives the same document on every run. Most of the 3000 lines are over 30
    // bytes, so the file is larger than one 65536-byte inflate buffer.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) doc_ += "  <cc:Object Name=\"Ink " + std::to_string(rng()) + "\"/>\n";
    doc_ += "</cc:CxF>\n";
    ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "a.cxf").string(), doc_));
    ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "b.cxf").string(), "<b/>"));
    // Library A starts at revision 3 with no fault, and library B at status 1.
    WriteLibraries(3, "", "");
  }
  void TearDown() override {
    // The emulator is stopped before its files are removed, so it never sees the folder vanish
    // under it.
    emulator_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void WriteAccounts(const std::string& extra) {
    // Each account carries the `error=` code that login answers with. "nobody" has no error line
    // and so logs in normally. `extra` is appended as further sections for accounts added later.
    std::string text = "[user designer]\ndigest=\t" + Digest("secret13") + "\nerror=\t0\n" +
                       "[user expired]\ndigest=\t" + Digest("pw") + "\nerror=\t4\n" +
                       "[user locked]\ndigest=\t" + Digest("pw") + "\nerror=\t6\n" +
                       "[user nobody]\ndigest=\t" + Digest("pw") + "\n" + extra;
    ASSERT_TRUE(km::WriteFileAtomically((dir_ / "accounts.res").string(), text));
  }

  void WriteLibraries(int revision, const std::string& fault, const std::string& statusB) {
    // `revision` and `fault` apply only to library A. An empty `statusB` becomes status 1. B lists
    // designer and expired as its users, which keeps "nobody" out of it.
    std::string text = std::string("[library ") + kLibA + "]\nname=\tSpot Colors\nstatus=\t1\nrevision=\t" +
                       std::to_string(revision) + "\ncreated=\t2026-01-05\nmodified=\t2026-03-01\nfile=\ta.cxf\n";
    if (!fault.empty()) text += "fault=\t" + fault + "\n";
    text += std::string("[library ") + kLibB + "]\nname=\tDesigner Only\nstatus=\t" +
            (statusB.empty() ? "1" : statusB) + "\nrevision=\t1\ncreated=\t2026-01-01\nmodified=\t2026-01-01\n" +
            "file=\tb.cxf\nusers=\tdesigner  expired\n";
    ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "libraries.res").string(), text));
  }

  void Start(std::vector<std::string> extra = {}) {
    // Port 0 lets the emulator pick a free port. `EmulatorProcess` learns the chosen one from the
    // banner line.
    std::vector<std::string> args{"--port", "0", "--accounts", (dir_ / "accounts.res").string(), "--libraries",
                                  (dir_ / "libs").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    emulator_ = std::make_unique<EmulatorProcess>(args);
    ASSERT_TRUE(emulator_->Running()) << emulator_->Banner() << emulator_->Errors();
  }

  std::string Url() const { return "http://" + emulator_->Address(); }

  std::unique_ptr<Session> Login(const std::string& user, const std::string& password, const std::string& url = {}) {
    // The endpoint list holds one entry. It is the running emulator's URL unless a test passes
    // another, such as the https form.
    return std::make_unique<Session>(user, password, "RUC-KRBHWQ", 3,
                                     std::vector<Endpoint>{{url.empty() ? Url() : url, 443}});
  }

  // The file URL of a library's document, asked as the client asks.
  std::string FileUrl(Session& s, const std::string& id, int compression = kCxfGzip) {
    // The drawdown flag is set as the client sets it. The result is "" when the request fails or
    // the reply carries no `FileURL`, for example with error 11.
    ListPaletteRestMethod m(&s);
    m.drawdown = true;
    std::string reply;
    if (!m.ListCxF(compression, id, reply)) return {};
    return Between(reply, "<FileURL>", "</FileURL>");
  }

  fs::path dir_;
  std::string doc_;
  std::unique_ptr<EmulatorProcess> emulator_;
};

TEST_F(EmulatorTest, AnnouncesItsPortAndStopsCleanly) {
  Start();
  // The banner must match to the byte, trailing newline included. An exit status of 0 after `Stop`
  // means the emulator ends normally on SIGTERM rather than dying of it, which would give 128 plus
  // the signal.
  EXPECT_EQ(emulator_->Banner(), "listening on 127.0.0.1:" + std::to_string(emulator_->Port()) + "\n");
  EXPECT_EQ(emulator_->Stop(), 0);
}

TEST_F(EmulatorTest, BadArgumentsAndFilesAreRefused) {
  // Missing required options and a non-numeric port both give status 2. A named accounts file that
  // does not exist gives status 1 and an error that names it.
  auto usage = tintora_test::Run({"--port", "0"}, "", "tintora-emulator");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: tintora-emulator"), std::string::npos);
  EXPECT_EQ(tintora_test::Run({"--port", "x", "--accounts", "a", "--libraries", "b"}, "", "tintora-emulator").status, 2);
  auto missing = tintora_test::Run(
      {"--port", "0", "--accounts", (dir_ / "none.res").string(), "--libraries", (dir_ / "libs").string()}, "",
      "tintora-emulator");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("none.res"), std::string::npos);

  // A document outside the libraries folder is not served.
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "libraries.res").string(),
                                      std::string("[library ") + kLibA + "]\nname=\tX\nfile=\t../accounts.res\n"));
  // `file=` climbs out of the libraries folder with "../", so the emulator refuses to start rather
  // than serve the accounts file.
  auto outside = tintora_test::Run(
      {"--port", "0", "--accounts", (dir_ / "accounts.res").string(), "--libraries", (dir_ / "libs").string()}, "",
      "tintora-emulator");
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("libraries folder"), std::string::npos);
}

TEST_F(EmulatorTest, LoginChecksTheDigestAndAnswersTheAccountsError) {
  Start();
  struct Case {
    const char* user;
    const char* password;
    int code;  // 0 = a user document
    const char* text;
  } cases[] = {
      {"designer", "secret13", 0, ""},  // its digest holds a "+"
      {"designer", "wrong", 7, "Wrong ID or password"},
      {"stranger", "secret13", 7, "Wrong ID or password"},
      {"expired", "pw", 4, "Password change required"},
      {"locked", "pw", 6, "User locked out"},
      {"expired", "bad", 7, "Wrong ID or password"},
      {"designer", "", 7, "Wrong ID or password"},
  };
  // Wrong password, unknown user and empty password all answer code 7. A right password on a
  // flagged account answers that account's own code, and a wrong one still answers 7.
  for (const auto& c : cases) {
    auto s = Login(c.user, c.password);
    UserDetailsRestMethod details(s.get());
    std::string reply;
    // A refused login still returns true here, because errors come back as documents with status
    // 200.
    ASSERT_TRUE(details.Details(kXml, reply)) << c.user;  // errors come as documents with status 200
    if (c.code == 0) {
      EXPECT_EQ(Between(reply, "<UserID>", "</UserID>"), c.user);
      EXPECT_EQ(reply.find("<ErrorCode>"), std::string::npos);
    } else {
      EXPECT_EQ(Between(reply, "<ErrorCode>", "</ErrorCode>"), std::to_string(c.code)) << c.user;
      EXPECT_EQ(Between(reply, "<ErrorText>", "</ErrorText>"), c.text) << c.user;
    }
    ListPaletteRestMethod list(s.get());
    ASSERT_TRUE(list.List(kXml, reply));
    // The palette list repeats the account check and answers the same code, so a refused account
    // cannot list libraries either.
    if (c.code) {
      EXPECT_EQ(Between(reply, "<ErrorCode>", "</ErrorCode>"), std::to_string(c.code)) << c.user;
    }
  }
  auto s = Login("designer", "secret13");
  std::string json;
  ASSERT_TRUE(UserDetailsRestMethod(s.get()).Details(kJson, json));
  // The JSON reply is compared whole: only the user id, with no extra members.
  EXPECT_EQ(json, R"({"UserID":"designer"})");
}

TEST_F(EmulatorTest, PaletteListShowsWhatTheAccountMaySee) {
  Start();
  std::string reply;
  auto designer = Login("designer", "secret13");
  ASSERT_TRUE(ListPaletteRestMethod(designer.get()).List(kXml, reply));
  // The fragment fixes element order and indentation, so any change to the emulator's XML layout
  // fails this check.
  EXPECT_NE(reply.find("<Palette>\n    <PaletteOID>" + std::string(kLibA) +
                       "</PaletteOID>\n    <Name>Spot Colors</Name>\n    <Status>1</Status>\n"
                       "    <CreationDate>2026-01-05</CreationDate>\n    <ModificationDate>2026-03-01"
                       "</ModificationDate>\n    <LibraryRevisionNumber>3</LibraryRevisionNumber>\n  </Palette>"),
            std::string::npos)
      << reply;
  EXPECT_NE(reply.find(kLibB), std::string::npos);

  // "nobody" is not among the users of B: only A.
  auto nobody = Login("nobody", "pw");
  ASSERT_TRUE(ListPaletteRestMethod(nobody.get()).List(kXml, reply));
  EXPECT_NE(reply.find(kLibA), std::string::npos);
  EXPECT_EQ(reply.find(kLibB), std::string::npos);
  // Being left off B's users hides it from both the list and the file request, which yields no
  // URL.
  EXPECT_EQ(FileUrl(*nobody, kLibB), "");

  ASSERT_TRUE(ListPaletteRestMethod(designer.get()).List(kJson, reply));
  EXPECT_NE(reply.find("\"LibraryRevisionNumber\":3"), std::string::npos);
}

TEST_F(EmulatorTest, AccountWithoutLibrariesGetsError11) {
  // This catalog holds only library B, so "nobody" can see no library at all and the list answers
  // error 11.
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "libraries.res").string(),
                                      std::string("[library ") + kLibB + "]\nname=\tB\nfile=\tb.cxf\nusers=\tdesigner\n"));
  Start();
  auto nobody = Login("nobody", "pw");
  std::string reply;
  ASSERT_TRUE(ListPaletteRestMethod(nobody.get()).List(kXml, reply));
  EXPECT_EQ(Between(reply, "<ErrorCode>", "</ErrorCode>"), "11");
}

TEST_F(EmulatorTest, CxfRequestsPointToGzipDocumentsWithTheirLength) {
  Start();
  auto s = Login("designer", "secret13");
  ListPaletteRestMethod m(s.get());
  std::string reply;
  ASSERT_TRUE(m.ListCxF(kCxfGzip, kLibA, reply));
  std::string url = Between(reply, "<FileURL>", "</FileURL>");
  // `rfind` with position 0 is a prefix test: the URL must start with the emulator's own address
  // and "/files/".
  ASSERT_EQ(url.rfind(Url() + "/files/", 0), 0u) << reply;

  StringSink sink;
  ASSERT_TRUE(m.GetFileData(url, &sink));
  EXPECT_EQ(m.Client(0).LastStatus(), 200);
  std::string text;
  ASSERT_TRUE(Gunzip(sink.Body(), text));
  EXPECT_EQ(text, doc_);

  StringSink plain;
  // Asking with `kCxfPlain` gives a URL to the uncompressed bytes, which must equal the document
  // on disk.
  ASSERT_TRUE(m.GetFileData(FileUrl(*s, kLibA, kCxfPlain), &plain));
  EXPECT_EQ(plain.Body(), doc_);

  // A named revision must be the one on offer; unknown libraries get error 11.
  ASSERT_TRUE(m.ListCxF(kCxfGzip, kLibA, 3, reply));
  EXPECT_NE(reply.find("<FileURL>"), std::string::npos);
  // The unary `+` turns each captureless lambda into a plain function pointer, so the braced list
  // has one element type the loop can deduce.
  for (auto call : {+[](ListPaletteRestMethod& x, std::string& r) { return x.ListCxF(kCxfGzip, kLibA, 2, r); },
                    +[](ListPaletteRestMethod& x, std::string& r) { return x.ListCxF(kCxfGzip, "no-such-id", r); },
                    +[](ListPaletteRestMethod& x, std::string& r) { return x.ListCxF(kCxfGzip, "", r); }}) {
    ASSERT_TRUE(call(m, reply));
    EXPECT_EQ(Between(reply, "<ErrorCode>", "</ErrorCode>"), "11") << reply;
  }
  // File URLs are not guessable paths.
  StringSink guess;
  // A path that no CxF request handed out is refused, so files can be reached only through issued
  // URLs.
  EXPECT_FALSE(m.GetFileData(Url() + "/files/00000000000000000000000000000000", &guess));
}

TEST_F(EmulatorTest, ChangesToLibrariesAreSeenWhileRunning) {
  Start();
  auto s = Login("designer", "secret13");
  std::string reply;
  ASSERT_TRUE(ListPaletteRestMethod(s.get()).List(kXml, reply));
  EXPECT_NE(reply.find("<LibraryRevisionNumber>3<"), std::string::npos);
  // The catalog is rewritten atomically while the emulator runs, and the next list request already
  // shows revision 4 and B's status 2.
  WriteLibraries(4, "", "2");
  ASSERT_TRUE(ListPaletteRestMethod(s.get()).List(kXml, reply));
  EXPECT_NE(reply.find("<LibraryRevisionNumber>4<"), std::string::npos);
  EXPECT_NE(reply.find("<Status>2</Status>"), std::string::npos);

  // A broken file keeps the last good catalog.
  ASSERT_TRUE(km::WriteFileAtomically((dir_ / "libs" / "libraries.res").string(), "= broken\n"));
  ASSERT_TRUE(ListPaletteRestMethod(s.get()).List(kXml, reply));
  EXPECT_NE(reply.find("<LibraryRevisionNumber>4<"), std::string::npos);
  EXPECT_NE(emulator_->Errors().find("keeping the previous libraries"), std::string::npos);

  // Accounts too: a new account can log in at once.
  WriteAccounts("[user late]\ndigest=\t" + Digest("pw") + "\n");
  ASSERT_TRUE(UserDetailsRestMethod(Login("late", "pw").get()).Details(kXml, reply));
  EXPECT_EQ(Between(reply, "<UserID>", "</UserID>"), "late");
}

TEST_F(EmulatorTest, FaultSwitchesSpoilDownloads) {
  Start();
  auto s = Login("designer", "secret13");
  struct Case {
    const char* fault;
    bool downloads;  // the transfer itself succeeds
    long status;
  } cases[] = {
      {"drop", false, 200}, {"wrong-length", false, 200}, {"500", false, 500},
      {"404", false, 404},  {"truncate", true, 200},      {"delay", false, 0},
  };
  for (const auto& c : cases) {
    // Each case rewrites library A's fault before asking for a fresh URL, so every URL is served
    // under that case's fault.
    WriteLibraries(3, c.fault, "");
    std::string url = FileUrl(*s, kLibA);
    ASSERT_FALSE(url.empty()) << c.fault;
    ListPaletteRestMethod m(s.get());
    Timeouts quick;
    // One second is well under the delay fault's five, so that download fails on the receive
    // timeout instead of stalling the test.
    quick.receive = 1000;  // the delay fault waits 5 s
    m.Client(0).SetDownloadTimeouts(quick);
    StringSink sink;
    EXPECT_EQ(m.GetFileData(url, &sink), c.downloads) << c.fault;
    EXPECT_EQ(m.Client(0).LastStatus(), c.status) << c.fault;
    std::string text;
    if (c.downloads) {
      EXPECT_FALSE(Gunzip(sink.Body(), text)) << c.fault;  // a gzip stream cut short
    }
    if (c.status >= 400) {
      // A 4xx or 5xx response must leave the sink empty, so an error body never ends up stored as
      // the file.
      EXPECT_TRUE(sink.Body().empty()) << c.fault;  // no error page as a file
    }
  }
  // With the fault removed, a fresh download inflates cleanly, which shows faults do not linger
  // between requests.
  WriteLibraries(3, "", "");
  StringSink sink;
  ListPaletteRestMethod m(s.get());
  ASSERT_TRUE(m.GetFileData(FileUrl(*s, kLibA), &sink));
  std::string text;
  EXPECT_TRUE(Gunzip(sink.Body(), text));
}

// How a request body is framed on the wire.
enum class Framing { kLength, kChunked, kUntilClose };

// The status of a POST of `body` to the emulator; 0 when the connection is
// closed without an answer (the emulator may close while the body is still
// sent). A body without a length gets -1 unless the emulator also closes the
// connection within 3 seconds: one left open is read on as the next request.
int PostStatus(int port, const std::string& path, const std::string& body, Framing framing, std::string* reply) {
  if (framing == Framing::kUntilClose) {
    // The library's client always sends a length: this request is written by
    // hand and left open, so an answer must come before the body ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    // With a 3-second receive timeout, a silent server makes `recv` fail with `EAGAIN`, which is
    // reported as -1.
    timeval wait{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    bool timedOut = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
      const std::string request =
          "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n" + body;
      // `MSG_NOSIGNAL` makes a write to a closed peer fail instead of raising SIGPIPE. If the send
      // is short, nothing is read, `answer` stays empty and the result is 0.
      if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
        timedOut = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      }
    }
    ::close(fd);
    if (timedOut) return -1;
    // Anything that does not start with a status line, an empty answer included, counts as closed
    // without an answer.
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return 0;
    if (reply) *reply = answer;
    // The code starts 9 characters in, right after "HTTP/1.1 ", and `atoi` stops at the space. For
    // example, "HTTP/1.1 411 Length Required" gives 411.
    return std::atoi(answer.c_str() + 9);
  }
  httplib::Client client("127.0.0.1", port);
  httplib::Result res =
      framing == Framing::kChunked
          ? client.Post(
                path,
                [&body](std::size_t offset, httplib::DataSink& sink) {
                  // The chunked body goes out in pieces of at most 16 KiB, so a 4 MiB body takes
                  // 256 writes. The call made once `offset` reaches the end sends the final chunk.
                  const std::size_t n = std::min<std::size_t>(16 * 1024, body.size() - offset);
                  if (n == 0) sink.done();
                  else sink.write(body.data() + offset, n);
                  return true;
                },
                "text/plain")
          : client.Post(path, body, "text/plain");
  // No result means the connection failed or closed without a response, reported as 0.
  if (!res) return 0;
  if (reply) *reply = res->body;
  return res->status;
}

// A body within 64 KiB and of a given length is read; a longer one, or one
// whose length is not given ahead, is refused before the emulator holds it.
// The bodies are sent as text/plain: the emulator reads the form whatever the
// type, and the library holds url-encoded forms to a lower limit of its own.
TEST_F(EmulatorTest, RequestBodiesAreBounded) {
  // The client may still be writing when the emulator refuses and closes.
  struct IgnorePipe {
    // The initializer saves the previous handler while installing SIG_IGN, and the destructor
    // restores it when the test ends, including when it ends early.
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~IgnorePipe() { std::signal(SIGPIPE, before); }
  } ignorePipe;
  Start();
  std::string password;
  // Every non-alphanumeric byte of the digest is sent as "%XX", for example '+' as "%2B". Left
  // raw, form decoding would turn '+' into a space and the digest would no longer match.
  for (char ch : Digest("secret13")) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(ch));
    password += std::isalnum(static_cast<unsigned char>(ch)) ? std::string(1, ch) : std::string(hex);
  }
  // The form ends with an empty "Pad" field, so the padding of 'x' becomes its value and the login
  // fields stay valid at every size.
  const std::string form = "UserID=designer&Password=" + password + "&Pad=";
  struct Case {
    std::size_t bytes;
    Framing framing;
    int status;  // 0: refused, by 411 or by closing while the body is sent
  } cases[] = {
      {64 * 1024, Framing::kLength, 200},
      {64 * 1024 + 1, Framing::kLength, 413},
      {4 * 1024 * 1024, Framing::kLength, 413},
      {form.size(), Framing::kChunked, 0},
      {4 * 1024 * 1024, Framing::kChunked, 0},
      {form.size(), Framing::kUntilClose, 0},
      {4 * 1024 * 1024, Framing::kUntilClose, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, framing " + std::to_string(static_cast<int>(c.framing)));
    // The padding is `bytes` minus the form's length, so each body is exactly `bytes` long. Every
    // case needs at least `form.size()` bytes.
    const std::string body = form + std::string(c.bytes - form.size(), 'x');
    std::string reply;
    const int status = PostStatus(emulator_->Port(), "/3/User/DetailsXML", body, c.framing, &reply);
    if (c.status == 0) {
      // A refusal may show as 411 or as a connection closed mid-send, so either is accepted.
      EXPECT_TRUE(status == 0 || status == 411) << status;
    } else {
      EXPECT_EQ(status, c.status);
    }
    if (c.status == 200) {
      EXPECT_EQ(Between(reply, "<UserID>", "</UserID>"), "designer") << reply;
    }
  }
  // Still serving.
  std::string reply;
  EXPECT_EQ(PostStatus(emulator_->Port(), "/3/User/DetailsXML", form, Framing::kLength, &reply), 200);
  EXPECT_EQ(emulator_->Stop(), 0);
}

TEST_F(EmulatorTest, ServesOverTlsWithAGivenCertificate) {
  std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
                    "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + cert +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "the openssl program is not available";
  Start({"--tls", cert, key});
  std::string url = "https://" + emulator_->Address();
  auto s = Login("designer", "secret13", url);

  std::string reply;
  // This request uses its own method object, whose client has no CA file set, so the handshake
  // must fail.
  EXPECT_FALSE(UserDetailsRestMethod(s.get()).Details(kXml, reply));  // the test CA is not trusted yet

  ListPaletteRestMethod m(s.get());
  // The CA file is set only on `m`'s client, and the requests that follow go through `m`.
  m.Client(0).SetCaFile(cert);
  ASSERT_TRUE(m.ListCxF(kCxfGzip, kLibA, reply));
  std::string file = Between(reply, "<FileURL>", "</FileURL>");
  // The issued file URL keeps the https scheme and the same address, so the download also goes
  // over TLS.
  ASSERT_EQ(file.rfind(url + "/files/", 0), 0u) << reply;
  StringSink sink;
  ASSERT_TRUE(m.GetFileData(file, &sink));
  std::string text;
  ASSERT_TRUE(Gunzip(sink.Body(), text));
  EXPECT_EQ(text, doc_);

  // A key file that does not exist makes startup fail with status 1.
  auto bad = tintora_test::Run({"--port", "0", "--accounts", (dir_ / "accounts.res").string(), "--libraries",
                                (dir_ / "libs").string(), "--tls", cert, (dir_ / "none.pem").string()},
                               "", "tintora-emulator");
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
