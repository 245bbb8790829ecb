/*
 * Reads the account and proxy options of the commands that log in, and runs a module session that
 * connects through the module's service suite. TakeServiceOptions removes these options from args
 * and reads passwords from files or settings. The ServiceSession constructor acquires the service
 * suite, logs in when asked, and records the code. The destructor disconnects only after a
 * successful login. Errors and Echo each walk the host's log from their own cursor, so each
 * reports an entry at most once.
 */
#include "service_session.h"

#include <cstdio>

#include "REUSE/files.h"
#include "engine_session.h"
#include "platform/platform.h"
#include "service/Tintora.h"

namespace cli {

namespace {

// A given file wins over the setting, and its trailing line breaks are cut, so a file ending in
// "\r\n" yields the bare text. Without a file, an unset setting gives an empty string.
std::string Secret(const std::optional<std::string>& file, const char* setting) {
  if (file) {
    auto text = km::ReadFile(*file);
    if (!text) throw Failure("cannot read " + *file);
    std::string s = *text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  return platform::GetSettingOr(setting, "");
}

}  // namespace

const char* const kAccountUsage =
    "--server URL --user NAME [--password-file FILE] [--proxy HOST:PORT] [--proxy-user NAME]";

std::string ServiceOptions::SuiteProxy() const {
  if (proxyHost.empty()) return "";
  std::string s;
  // For example, user u, password p, host h and port 3128 give "u:p@h:3128". Without a port
  // ":port" is left off, and without a user the "user@" part is left off.
  if (!proxyUser.empty()) s = proxyUser + (proxyPassword.empty() ? "" : ":" + proxyPassword) + "@";
  s += proxyHost;
  if (proxyPort) s += ":" + std::to_string(proxyPort);
  return s;
}

ServiceOptions TakeServiceOptions(Args& args) {
  ServiceOptions o;
  o.server = TakeOption(args, "--server").value_or("");
  o.user = TakeOption(args, "--user").value_or("");
  o.password = Secret(TakeOption(args, "--password-file"), "TINTORA_PASSWORD");
  if (auto proxy = TakeOption(args, "--proxy")) {
    // Credentials are refused here, so a proxy user can come only from --proxy-user and a proxy
    // password only from the password file or setting.
    if (proxy->find('@') != std::string::npos) throw UsageError("--proxy takes HOST:PORT; the user goes to --proxy-user");
    // The last colon splits host from port: "h:3128" gives host h and port 3128, with the port
    // parsed within 1..65535. A value with no colon is all host and leaves the port 0.
    auto colon = proxy->rfind(':');
    if (colon == std::string::npos) {
      o.proxyHost = *proxy;
    } else {
      o.proxyHost = proxy->substr(0, colon);
      o.proxyPort = static_cast<std::uint16_t>(ParseInteger(proxy->substr(colon + 1), 1, 65535));
    }
  }
  o.proxyUser = TakeOption(args, "--proxy-user").value_or("");
  o.proxyPassword = Secret(TakeOption(args, "--proxy-password-file"), "TINTORA_PROXY_PASSWORD");
  return o;
}

const char* LoginMeaning(int code) {
  switch (code) {
    case 0: return "logged in";
    case 1: return "logged in as a different user than the last one: the cache should be cleared";
    case 2: return "password change required";
    case 4: return "user locked out";
    case 5: return "wrong ID or password, or no user, password or server given";
    case 6: return "no library list";
    // Any code not listed here, including 3 and negative codes, gets this text. Since code_ starts
    // at -1, a session that never tried to log in also reports this.
    default: return "no connection to the server, or the service answered with an error";
  }
}

std::string JoinedLines(const std::vector<std::string>& lines) {
  std::string text;
  // Lines are separated by "\n", with none after the last line.
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  return text;
}

ServiceSession::ServiceSession(const Context& c, const ServiceOptions& o, bool login)
    : ModuleSession(c), debug_(static_cast<bool>(platform::GetSetting("TINTORA_DEBUG"))) {
  // This program's own service client prints nothing unless asked; the
  // module's goes to the host's diagnostics and is echoed below.
  Tintora_Set_LogOutput(debug_ ? stderr : nullptr);
  // The suite is acquired up front, so a module without it fails the session before any login is
  // tried.
  Suite(kTNServiceSuite, kTNServiceSuiteVersion);
  if (login) {
    // The data tree is required only for a login, and its absence throws before Connect is called.
    cli::RequireDataTree(c);
    code_ = Service().Connect(o.user.c_str(), o.password.c_str(), o.server.c_str(),
                                             o.SuiteProxy().c_str(), nullptr);
    // Codes 0 and 1 both count as logged in. Code 1 only warns that a different user logged in
    // last.
    loggedIn_ = code_ == 0 || code_ == 1;
  }
  // This shows, when debugging, what the module logged while starting and connecting.
  Echo();
}

ServiceSession::~ServiceSession() {
  // After a successful login, Echo prints what Disconnect logged.
  if (loggedIn_) Service().Disconnect();
  Echo();
}

void ServiceSession::Require() {
  if (!loggedIn_) throw Failure(LoginFailure());
}

std::string ServiceSession::LoginFailure() {
  // Errors moves its cursor past the lines it returns, so a second call here lists only lines
  // logged since the first call.
  auto errors = Errors();
  return std::string("login failed: ") + LoginMeaning(code_) + (errors.empty() ? "" : "\n" + JoinedLines(errors));
}

std::vector<std::string> ServiceSession::Errors() {
  std::vector<std::string> lines;
  const auto& log = host().log;
  for (; errorsSeen_ < log.size(); ++errorsSeen_)
    if (log[errorsSeen_].category == "ERROR") lines.push_back(log[errorsSeen_].text);
  return lines;
}

void ServiceSession::Echo() {
  const auto& log = host().log;
  // echoed_ advances even when debug_ is false, so entries are passed over rather than held back.
  for (; echoed_ < log.size(); ++echoed_)
    if (debug_)
      std::fprintf(stderr, "%s %s: %s\n", log[echoed_].source.c_str(), log[echoed_].category.c_str(),
                   log[echoed_].text.c_str());
}

}  // namespace cli
