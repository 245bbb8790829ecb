// The account options of the commands that log in, and the module session
// that logs in through the service suite, as a sibling plug-in does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"
#include "module_session.h"

namespace cli {

struct ServiceOptions {
  std::string server;
  std::string user;
  std::string password;
  std::string proxyHost;
  std::uint16_t proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;

  bool Given() const { return !server.empty() && !user.empty(); }
  // The suite's form: [user[:password]@]host[:port].
  std::string SuiteProxy() const;
};

// Takes --server, --user, --password-file (else TINTORA_PASSWORD), --proxy,
// --proxy-user, --proxy-password-file (else TINTORA_PROXY_PASSWORD).
ServiceOptions TakeServiceOptions(Args& args);

// The usage text of the account options.
extern const char* const kAccountUsage;

// The meaning of a login code of the service suite.
const char* LoginMeaning(int code);

// The module in the emulator with the service suite acquired and, when asked,
// logged in; the login is ended on leaving. A login needs the data tree.
class ServiceSession : public ModuleSession {
 public:
  ServiceSession(const Context& c, const ServiceOptions& o, bool login);
  ~ServiceSession();

  const TNServiceSuite& Service() { return Suite<TNServiceSuite>(kTNServiceSuite, kTNServiceSuiteVersion); }
  int32_t Code() const { return code_; }
  bool LoggedIn() const { return loggedIn_; }
  // A Failure with the login's meaning and the module's error lines unless logged in.
  void Require();
  std::string LoginFailure();

  // The error lines that the module has logged since the last call.
  std::vector<std::string> Errors();
  // The module's log on standard error when TINTORA_DEBUG asks for it.
  void Echo();

 private:
  bool debug_;
  int32_t code_ = -1;
  bool loggedIn_ = false;
  std::size_t errorsSeen_ = 0;
  std::size_t echoed_ = 0;
};

std::string JoinedLines(const std::vector<std::string>& lines);

}  // namespace cli
