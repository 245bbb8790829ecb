// tintora-emulator: a local stand-in of the cloud color service. It answers
// the REST methods the client uses (user details, palette list, palette CxF
// requests) from an accounts file and a libraries folder, serves the CxF
// documents gzip-compressed, and can spoil downloads on purpose.
#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "REUSE/files.h"
#include "REUSE/names.h"
#include "catalog.h"

namespace emulator {

namespace {

// ---------------------------------------------------------------- helpers

// Form encoding: '+' is a blank, "%XX" a byte.
std::string PercentDecode(std::string s) {
  std::replace(s.begin(), s.end(), '+', ' ');
  return km::UnescapeName(s);
}

std::map<std::string, std::string> ParseForm(const std::string& body) {
  std::map<std::string, std::string> form;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(pos, end - pos);
    std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      if (eq == std::string::npos) form.emplace(PercentDecode(pair), "");
      else form.emplace(PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1)));
    }
    pos = end + 1;
  }
  return form;
}

std::string XmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

const char* ErrorText(int code) {
  switch (code) {
    case 4: return "Password change required";
    case 6: return "User locked out";
    case 7: return "Wrong ID or password";
    case 11: return "No palettes found";
    default: return "Service error";
  }
}

bool Json(const std::string& operation) { return operation.find("JSON") != std::string::npos; }

void ReplyError(httplib::Response& res, bool json, int code, const std::string& text) {
  if (json) {
    res.set_content(nlohmann::json{{"ErrorCode", code}, {"ErrorText", text}}.dump(), "application/json");
  } else {
    res.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Error><ErrorCode>" + std::to_string(code) +
                        "</ErrorCode><ErrorText>" + XmlEscape(text) + "</ErrorText></Error>\n",
                    "application/xml");
  }
}

std::string RandomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  for (unsigned char b : bytes) {
    t += kHex[b >> 4];
    t += kHex[b & 15];
  }
  return t;
}

// gzip (window bits 31) or zlib (15) stream of `text`; fast rather than small,
// so that a large library is ready at once.
bool Compress(const std::string& text, int windowBits, std::string& out) {
  // One deflate call takes at most uInt bytes in and out: a larger text would be cut.
  constexpr uLong kMax = std::numeric_limits<uInt>::max();
  if (text.size() > kMax) return false;
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  const uLong bound = deflateBound(&z, static_cast<uLong>(text.size())) + 32;
  if (bound > kMax) {
    deflateEnd(&z);
    return false;
  }
  out.resize(bound);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// ---------------------------------------------------------------- service

struct FileTicket {
  std::string libraryId;
  int compression;  // 1 gzip, 2 zlib, else none
};

class Service {
 public:
  Service(CatalogSource& source, bool secure, long slowMs) : source_(source), secure_(secure), slowMs_(slowMs) {}

  void Install(httplib::Server& server) {
    server.Post(R"(/(\d+)/User/(DetailsXML|DetailsJSON)/?)",
                [this](const httplib::Request& q, httplib::Response& r) { UserDetails(q, r); });
    server.Post(R"(/(\d+)/(?:Palette|Library)/(ListXML|ListJSON)/?)",
                [this](const httplib::Request& q, httplib::Response& r) { PaletteList(q, r); });
    server.Post(R"(/(\d+)/(?:Palette|Library)/(ListCXFGZ|ListCXFZ|ListCXF)/([^/]*)(?:/(\d+))?)",
                [this](const httplib::Request& q, httplib::Response& r) { PaletteCxf(q, r); });
    server.Get(R"(/files/([0-9a-f]{32}))",
               [this](const httplib::Request& q, httplib::Response& r) { File(q, r); });
  }

 private:
  // The account's error code (0 = may go on); unknown users and wrong digests get 7.
  int Authenticate(const Catalog& catalog, const std::map<std::string, std::string>& form, std::string& user) {
    auto u = form.find("UserID");
    auto p = form.find("Password");
    if (u == form.end() || p == form.end()) return 7;
    const Account* account = catalog.FindAccount(u->second);
    if (!account) return 7;
    if (account->digest.size() != p->second.size() ||
        CRYPTO_memcmp(account->digest.data(), p->second.data(), p->second.size()) != 0)
      return 7;
    user = account->name;
    return account->error;
  }

  // Checks the API version and the login; false when the reply is already set.
  bool Admit(const httplib::Request& q, httplib::Response& r, std::shared_ptr<const Catalog>& catalog,
             std::string& user, bool json) {
    if (q.matches[1] != "3") {
      r.status = 404;
      r.set_content("unknown API version\n", "text/plain");
      return false;
    }
    catalog = source_.Current();
    int code = Authenticate(*catalog, ParseForm(q.body), user);
    if (code != 0) {
      ReplyError(r, json, code, ErrorText(code));
      return false;
    }
    return true;
  }

  static std::string FaultOf(const Catalog& catalog, const std::string& user) {
    const Account* a = catalog.FindAccount(user);
    return a ? a->fault : std::string();
  }

  static void ServerError(httplib::Response& r) {
    r.status = 500;
    r.set_content("Internal Server Error\n", "text/plain");
  }

  // Waits as long as a "list-slow" reply takes, in small steps so that
  // stopping the emulator need not wait.
  void Stall() const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(slowMs_);
    while (!stopping_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  void UserDetails(const httplib::Request& q, httplib::Response& r) {
    bool json = Json(q.matches[2]);
    std::shared_ptr<const Catalog> catalog;
    std::string user;
    if (!Admit(q, r, catalog, user, json)) return;
    if (FaultOf(*catalog, user) == "details-malformed")
      return r.set_content("<?xml version=\"1.0\"?>\n<User><UserID>" + XmlEscape(user) + "</User>\n",
                           "application/xml");
    if (json) {
      r.set_content(nlohmann::json{{"UserID", user}}.dump(), "application/json");
    } else {
      r.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<User><UserID>" + XmlEscape(user) +
                        "</UserID></User>\n",
                    "application/xml");
    }
  }

  void PaletteList(const httplib::Request& q, httplib::Response& r) {
    bool json = Json(q.matches[2]);
    std::shared_ptr<const Catalog> catalog;
    std::string user;
    if (!Admit(q, r, catalog, user, json)) return;
    const std::string fault = FaultOf(*catalog, user);
    if (fault == "list-500") return ServerError(r);
    if (fault == "list-slow") Stall();
    if (fault == "list-malformed")
      return r.set_content("<?xml version=\"1.0\"?>\n<Palettes><Palette><Name>Spot</Palette></Name>\n",
                           json ? "application/json" : "application/xml");
    std::vector<const Library*> visible;
    for (const auto& l : catalog->libraries)
      if (l.VisibleTo(user)) visible.push_back(&l);
    if (visible.empty()) return ReplyError(r, json, 11, "No palettes found");
    if (json) {
      nlohmann::json list = nlohmann::json::array();
      for (const Library* l : visible)
        list.push_back({{"PaletteOID", l->id},
                        {"Name", l->name},
                        {"Status", l->status},
                        {"CreationDate", l->created},
                        {"ModificationDate", l->modified},
                        {"LibraryRevisionNumber", l->revision}});
      r.set_content(nlohmann::json{{"Palettes", list}}.dump(), "application/json");
      return;
    }
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Palettes>\n";
    for (const Library* l : visible) {
      xml += "  <Palette>\n";
      xml += "    <PaletteOID>" + XmlEscape(l->id) + "</PaletteOID>\n";
      xml += "    <Name>" + XmlEscape(l->name) + "</Name>\n";
      xml += "    <Status>" + std::to_string(l->status) + "</Status>\n";
      xml += "    <CreationDate>" + XmlEscape(l->created) + "</CreationDate>\n";
      xml += "    <ModificationDate>" + XmlEscape(l->modified) + "</ModificationDate>\n";
      xml += "    <LibraryRevisionNumber>" + std::to_string(l->revision) + "</LibraryRevisionNumber>\n";
      xml += "  </Palette>\n";
    }
    xml += "</Palettes>\n";
    // Cut short inside the first palette's name: a complete reply of a document that is not.
    if (fault == "list-truncated") xml.resize(xml.find("<Name>") + 8);
    r.set_content(xml, "application/xml");
  }

  // Answers where the document can be fetched: a one-off URL below /files/.
  void PaletteCxf(const httplib::Request& q, httplib::Response& r) {
    std::shared_ptr<const Catalog> catalog;
    std::string user;
    if (!Admit(q, r, catalog, user, false)) return;
    std::string id = q.matches[3];
    const Library* l = catalog->FindLibrary(id);
    if (!l || !l->VisibleTo(user) || l->status != 1) return ReplyError(r, false, 11, "Palette not found");
    if (q.matches[4].matched && q.matches[4] != std::to_string(l->revision))
      return ReplyError(r, false, 11, "Palette revision not found");
    std::string op = q.matches[2];
    FileTicket ticket{l->id, op == "ListCXFGZ" ? 1 : op == "ListCXFZ" ? 2 : 0};
    // The file is made ready before its URL is handed out, as the service does.
    std::string error;
    if (!Document(*l, ticket.compression, error)) {
      std::fprintf(stderr, "tintora-emulator: %s\n", error.c_str());
      r.status = 500;
      r.set_content("Internal Server Error\n", "text/plain");
      return;
    }
    std::string token = RandomToken();
    if (token.empty()) {
      r.status = 500;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(ticketsMutex_);
      tickets_[token] = ticket;
      order_.push_back(token);
      while (order_.size() > 4096) {
        tickets_.erase(order_.front());
        order_.pop_front();
      }
    }
    std::string url = (secure_ ? "https://" : "http://") + HostOf(q) + "/files/" + token;
    r.set_content("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<PaletteFile><FileURL>" + XmlEscape(url) +
                      "</FileURL></PaletteFile>\n",
                  "application/xml");
  }

  // The Host header the client used, when it is a plain host[:port].
  std::string HostOf(const httplib::Request& q) const {
    std::string host = q.get_header_value("Host");
    bool plain = !host.empty();
    for (char c : host) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || std::strchr(".-:[]", c));
    return plain ? host : fallbackHost_;
  }

  // The compressed document, cached while its file stays unchanged.
  std::shared_ptr<const std::string> Document(const Library& l, int compression, std::string& error) {
    FileStamp stamp = StampOf(l.file);
    std::string key = std::to_string(compression) + l.file;
    {
      std::lock_guard<std::mutex> lock(cacheMutex_);
      auto it = cache_.find(key);
      if (it != cache_.end() && it->second.first == stamp) return it->second.second;
    }
    auto text = km::ReadFile(l.file);
    if (!text) {
      error = "cannot read " + l.file;
      return nullptr;
    }
    auto data = std::make_shared<std::string>();
    if (compression == 1 || compression == 2) {
      if (!Compress(*text, compression == 1 ? 31 : 15, *data)) {
        error = "cannot compress " + l.file;
        return nullptr;
      }
    } else {
      *data = std::move(*text);
    }
    std::lock_guard<std::mutex> lock(cacheMutex_);
    cache_[key] = {stamp, data};
    return data;
  }

  void File(const httplib::Request& q, httplib::Response& r) {
    FileTicket ticket;
    {
      std::lock_guard<std::mutex> lock(ticketsMutex_);
      auto it = tickets_.find(q.matches[1]);
      if (it == tickets_.end()) return NotFound(r);
      ticket = it->second;
    }
    auto catalog = source_.Current();
    const Library* l = catalog->FindLibrary(ticket.libraryId);
    if (!l) return NotFound(r);
    if (l->fault == "delay") {
      // In small steps, so that stopping the emulator need not wait.
      for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (l->fault == "500") {
      r.status = 500;
      r.set_content("Internal Server Error\n", "text/plain");
      return;
    }
    if (l->fault == "404") return NotFound(r);
    std::string error;
    auto data = Document(*l, ticket.compression, error);
    if (!data) {
      std::fprintf(stderr, "tintora-emulator: %s\n", error.c_str());
      r.status = 500;
      r.set_content("Internal Server Error\n", "text/plain");
      return;
    }
    const char* type = ticket.compression == 1 ? "application/gzip"
                       : ticket.compression == 2 ? "application/zlib"
                                                 : "application/xml";
    std::size_t size = data->size();
    std::size_t announced = size;  // Content-Length
    std::size_t sent = size;       // bytes written before the connection ends
    if (l->fault == "truncate") {
      auto cut = std::make_shared<std::string>(data->substr(0, size / 2));
      data = cut;
      size = announced = sent = cut->size();
    } else if (l->fault == "drop") {
      sent = size / 2;
    } else if (l->fault == "wrong-length") {
      announced = size + 1000;
    }
    r.set_content_provider(announced, type, [data, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      if (offset >= sent) return false;  // closes the connection short of the announced length
      std::size_t n = std::min(length, sent - offset);
      return sink.write(data->data() + offset, n);
    });
  }

  static void NotFound(httplib::Response& r) {
    r.status = 404;
    r.set_content("<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n",
                  "text/html");
  }

 public:
  std::string fallbackHost_;
  std::atomic<bool> stopping_{false};

 private:
  CatalogSource& source_;
  bool secure_;
  long slowMs_;
  std::mutex ticketsMutex_;
  std::map<std::string, FileTicket> tickets_;
  std::deque<std::string> order_;
  std::mutex cacheMutex_;
  std::map<std::string, std::pair<FileStamp, std::shared_ptr<const std::string>>> cache_;
};

int Usage() {
  std::fprintf(stderr,
               "usage: tintora-emulator --port N [--bind ADDR] --accounts FILE --libraries DIR [--tls CERT KEY]\n"
               "                        [--slow-ms N] [--log]\n");
  return 2;
}

}  // namespace

int Main(int argc, char** argv) {
  // A "list-slow" reply comes after the client's 30-minute receive limit.
  std::string port, bind = "127.0.0.1", accounts, libraries, cert, key, slow = "1860000";
  bool logRequests = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--port") ok = value(port);
    else if (a == "--bind") ok = value(bind);
    else if (a == "--accounts") ok = value(accounts);
    else if (a == "--libraries") ok = value(libraries);
    else if (a == "--tls") ok = value(cert) && value(key);
    else if (a == "--slow-ms") ok = value(slow);
    else if (a == "--log") logRequests = true;
    else if (a == "--help" || a == "-h") return Usage(), 0;
    else ok = false;
    if (!ok) return Usage();
  }
  if (port.empty() || accounts.empty() || libraries.empty()) return Usage();
  char* end = nullptr;
  long portNumber = std::strtol(port.c_str(), &end, 10);
  if (*end != '\0' || portNumber < 0 || portNumber > 65535) return Usage();
  long slowMs = std::strtol(slow.c_str(), &end, 10);
  if (slow.empty() || *end != '\0' || slowMs < 0 || slowMs > 24L * 3600 * 1000) return Usage();

  CatalogSource source(accounts, libraries);
  std::string error;
  if (!source.Load(error)) {
    std::fprintf(stderr, "tintora-emulator: %s\n", error.c_str());
    return 1;
  }

  // Signals are taken by a thread of our own, so the server can stop cleanly.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<httplib::Server> server;
  if (!cert.empty()) {
    auto tls = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!tls->is_valid()) {
      std::fprintf(stderr, "tintora-emulator: cannot use the certificate %s and key %s\n", cert.c_str(), key.c_str());
      return 1;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  // The forms it reads are a few hundred bytes: a larger body is refused, not kept.
  server->set_payload_max_length(64 * 1024);
  // The library holds only bodies of a given length to that limit; chunked ones
  // and ones read until the connection closes would grow without end, so they
  // are refused unread.
  server->set_pre_routing_handler([](const httplib::Request& q, httplib::Response& r) {
    const bool noBody = q.method == "GET" || q.method == "HEAD" || q.method == "OPTIONS";
    if (noBody || (q.has_header("Content-Length") && !q.has_header("Transfer-Encoding")))
      return httplib::Server::HandlerResponse::Unhandled;
    r.status = 411;
    return httplib::Server::HandlerResponse::Handled;
  });
  // A kept connection would read such an unread body as the next request, into
  // a line without bound; one request per connection drops it instead.
  server->set_keep_alive_max_count(1);
  Service service(source, !cert.empty(), slowMs);
  service.Install(*server);
  // One line per request on standard error: method, path and status.
  if (logRequests)
    server->set_logger([](const httplib::Request& q, const httplib::Response& r) {
      std::fprintf(stderr, "%s %s %d\n", q.method.c_str(), q.path.c_str(), r.status);
    });

  int bound = static_cast<int>(portNumber);
  if (portNumber == 0) {
    bound = server->bind_to_any_port(bind);
    if (bound < 0) bound = 0;
  } else if (!server->bind_to_port(bind, bound)) {
    bound = 0;
  }
  if (bound <= 0) {
    std::fprintf(stderr, "tintora-emulator: cannot listen on %s:%s\n", bind.c_str(), port.c_str());
    return 1;
  }
  std::string address = bind.find(':') != std::string::npos ? "[" + bind + "]" : bind;
  service.fallbackHost_ = address + ":" + std::to_string(bound);
  std::printf("listening on %s:%d\n", address.c_str(), bound);
  std::fflush(stdout);

  std::atomic<bool> listening{true};
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    service.stopping_ = true;
    // A stop before the accept loop runs would be lost: wait until it runs (or ended).
    while (listening && !server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server->stop();
  });
  bool ok = server->listen_after_bind();
  listening = false;
  if (!ok) {
    // listen ended without a signal: wake the stopper so it can end too.
    pthread_kill(stopper.native_handle(), SIGTERM);
  }
  stopper.join();
  return ok ? 0 : 1;
}

}  // namespace emulator

int main(int argc, char** argv) {
  try {
    return emulator::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tintora-emulator: %s\n", e.what());
    return 1;
  }
}
