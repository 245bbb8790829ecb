// Login and logout, and the connection status texts.
#include <algorithm>
#include <cstring>

#include "service/internal/state.h"

using namespace Tintora::detail;

namespace {

// Null C strings from the public entry points become empty strings, so Init's emptiness checks
// treat null and "" alike.
std::string Str(const char* s) {
  return s ? std::string(s) : std::string();
}

// The password shown in log lines.
std::string Masked(const std::string& password) {
  return password.empty() ? std::string() : std::string("********");
}

// An empty password gives an empty digest. The '\x01' marker keeps a failed digest different from
// the empty one and from any real digest.
std::string DigestOf(const std::string& password) {
  std::string d;
  // A failed digest is marked by a byte no Base64 text holds.
  if (!password.empty() && !Tintora::Session::PasswordDigest(password, d)) d.assign(1, '\x01');
  return d;
}

// Contexts are the same when they are the same handle, including two nulls, or when both are
// non-null with equal Root().
bool SameContext(const TIDB_Context& a, const TIDB_Context& b) {
  if (a == b) return true;
  return a && b && a->Root() == b->Root();
}

// The context is switched first so that the last-user lookup reads the new context's cache. Every
// failure goes through fail(), which puts the previous context back. The login is then checked by
// two requests.
int Init(const TIDB_Context& ctx, const std::string& user, const std::string& password, const std::string& serverUrl,
         const std::string& applicationCode, const std::string& proxyHost, std::uint16_t proxyPort,
         const std::string& proxyUser, const std::string& proxyPassword, bool force) {
  ServiceState& s = State();
  Log(1, "API - Tintora_Init(%s,%s,%s,%s)", user.c_str(), Masked(password).c_str(), serverUrl.c_str(),
      applicationCode.c_str());
  TIDB_Context previous = s.ctx;
  bool sameContext = SameContext(previous, ctx);
  s.ctx = ctx;
  auto fail = [&](int code) {
    s.ctx = previous;
    return code;
  };
  // The last user is read only when no login is counted. A failed read leaves it empty, and this
  // login then becomes the recorded user.
  if (s.loginCount == 0) {
    if (Cache_Get_LastUsed_UserId(s.lastUser) != 0) s.lastUser.clear();
  }
  if (user.empty() || password.empty()) return fail(-5);
  if (serverUrl.empty()) return fail(-6);

  const std::string digest = DigestOf(password);
  const std::string proxyDigest = DigestOf(proxyPassword);
  // Reuse path, comparing the password only through its digest. Example: a second Init with the
  // same details, context and force false returns 0 with loginCount 2, and two Tintora_End calls
  // are then needed to release the session.
  if (s.loginCount >= 1 && !force && sameContext && s.session && user == s.session->User() &&
      digest == s.passwordDigest && serverUrl == s.serverUrl && proxyHost == s.proxyHost &&
      proxyPort == s.proxyPort && proxyUser == s.proxyUser && proxyDigest == s.proxyPasswordDigest) {
    ++s.loginCount;
    return 0;
  }
  // Any other login drops the current session and resets the count to zero, so earlier nested
  // logins no longer need their own Tintora_End.
  if (s.loginCount >= 1) {
    s.session.reset();
    s.loginCount = 0;
  }
  // A fresh login: nothing of an earlier one is recognised any more.
  s.passwordDigest.clear();

  s.session = std::make_unique<Tintora::Session>(user, password, applicationCode, 3,
                                                 std::vector<Tintora::Endpoint>{{serverUrl, 443}});
  if (!proxyHost.empty()) s.session->SetProxy(proxyHost, proxyPort, proxyUser, proxyPassword);
  // A session that could not digest the password is reported as wrong credentials (-5).
  if (!s.session->DigestOk()) {
    s.session.reset();
    return fail(-5);
  }

  std::string reply;
  {
    // A failed user-details request means the server could not be reached, which gives -9.
    Tintora::UserDetailsRestMethod details(s.session.get());
    if (!details.Details(Tintora::kXml, reply)) {
      Error("No connection to server");
      s.session.reset();
      return fail(-9);
    }
  }
  reply.clear();
  {
    // The list request's return value is not used; its reply alone decides the result.
    Tintora::ListPaletteRestMethod list(s.session.get());
    list.List(Tintora::kXml, reply);
  }
  std::string text;
  int code = ParseServiceError(reply, text);
  // Accepted: code 11, or no code with a non-empty reply. An empty reply gives -6. Codes 4, 6 and
  // 7 give -2, -4 and -5, and any other code gives -1.
  if (!(code == 11 || (code == 0 && !reply.empty()))) {
    s.session.reset();
    if (reply.empty()) return fail(-6);
    switch (code) {
      case 4:
        Error("Password change required");
        return fail(-2);
      case 6:
        Error("User locked out");
        return fail(-4);
      case 7:
        Error("Wrong ID or password");
        return fail(-5);
      default:
        Error("Initialization error %d: %s", code, text.c_str());
        return fail(-1);
    }
  }
  s.loginCount = 1;
  // The first user seen is recorded in the cache; the result of that write is not checked.
  if (s.lastUser.empty()) {
    s.lastUser = user;
    Cache_Set_LastUsed_UserId(user);
  }
  // -7 leaves the session open with loginCount 1 but skips storing the digests. The next Init with
  // the same details therefore cannot take the reuse path and logs in afresh, and because lastUser
  // was updated it no longer gets -7.
  if (user != s.lastUser) {
    Log(1, "User switch (\"%s\"->\"%s\"): cache should be cleared", s.lastUser.c_str(), user.c_str());
    s.lastUser = user;
    return -7;
  }
  // These values are stored only after full success, and they are what the reuse check compares.
  s.passwordDigest = digest;
  s.serverUrl = serverUrl;
  s.proxyHost = proxyHost;
  s.proxyPort = proxyPort;
  s.proxyUser = proxyUser;
  s.proxyPasswordDigest = proxyDigest;
  return 0;
}

struct StatusText {
  int status;
  int level;
  const char* shortText;
  const char* longText;
};

// Searched linearly by status. A status missing from this table makes
// Tintora_Get_ConnectionStatusTexts return -1.
const StatusText kStatusTexts[] = {
    {0, 0, "Connection OK", "Tintora Libraries are up to date."},
    {5, 2, "No connection", "Your Tintora account name and/or password appears to be incorrect."},
    {6, 2, "No connection", "The Tintora Server URL appears to be incorrect or there is no Internet connection."},
    {7, 1, "Update required", "Tintora Libraries are not up to date."},
    {9, 2, "No libraries", "No color libraries found for current user on Tintora Server."},
    {16, 2, "No connection",
     "Please check your Internet connection and/or your Tintora account settings in Preferences > Tintora."},
};

// Copies at most size-1 bytes and always terminates the buffer. A null buffer or a size of 0 or
// less writes nothing. Example: size 5 with "No connection" gives "No c".
void CopyText(const char* text, char* out, int size) {
  if (!out || size <= 0) return;
  std::size_t n = std::min(std::strlen(text), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

int Tintora_Init(const TIDB_Context& ctx, const char* user, const char* password, const char* serverUrl,
                 const char* applicationCode, const char* proxyHost, std::uint16_t proxyPort, const char* proxyUser,
                 const char* proxyPassword, bool force) {
  // An exception escaping Init gives -1. The handler then drops the session and the count, so the
  // client is logged out.
  return Guarded("Tintora_Init", -1, [&] {
    return Init(ctx, Str(user), Str(password), Str(serverUrl), Str(applicationCode), Str(proxyHost), proxyPort,
                Str(proxyUser), Str(proxyPassword), force);
  }, [](const char*, const char*) {
    Error("Initialization error %d: %s", -1, "internal failure");
    State().session.reset();
    State().loginCount = 0;
  });
}

// Each call undoes one counted login. Only the call that brings the count to zero releases the
// session, the context and the digests. lastUser, the server and the proxy settings are kept, and
// a call while logged out does nothing.
int Tintora_End() {
  ServiceState& s = State();
  Log(1, "API - Tintora_End()");
  if (s.loginCount == 0) return 0;
  if (--s.loginCount > 0) return 0;
  s.session.reset();
  s.ctx.reset();
  s.passwordDigest.clear();
  s.proxyPasswordDigest.clear();
  return 0;
}

// True only while the count is positive and a session exists.
bool Tintora_LoggedIn() {
  return State().loginCount > 0 && State().session != nullptr;
}

int Tintora_Get_ConnectionStatusTexts(int status, int* level, char* shortText, int shortSize, char* longText,
                                      int longSize) {
  for (const StatusText& t : kStatusTexts) {
    if (t.status != status) continue;
    if (level) *level = t.level;
    CopyText(t.shortText, shortText, shortSize);
    CopyText(t.longText, longText, longSize);
    return 0;
  }
  return -1;
}

// 0 and -7 go on to the library check. -2, -4 and -5 give 5, -6 gives 6, and any other result
// gives 16, which is also the answer when the call throws.
int Tintora_Evaluate_ConnectionStatus(int loginResult) {
  return Guarded("Tintora_Evaluate_ConnectionStatus", 16, [&] {
    switch (loginResult) {
      case 0:
      case -7:
        break;
      case -2:
      case -4:
      case -5:
        return 5;
      case -6:
        return 6;
      default:
        return 16;
    }
    std::vector<std::string> names;
    std::vector<int> states;
    // The sync-status result is not checked. No libraries gives 9. Any library outdated (1) or not
    // local yet (3) gives 7; for example states {0, 3} give 7.
    Tintora_Get_SyncStatusOfLibraries(names, states);
    if (Tintora_Get_NumberOfLibraries() == 0) return 9;
    for (int st : states)
      if (st == 1 || st == 3) return 7;
    return 0;
  });
}

void Tintora_Set_StatusNotifier(Tintora_StatusNotifier notifier) {
  State().notifier = notifier;
}

// The notifier is called only on a change, so reporting the same status twice notifies once.
// lastStatus starts at -1, so the first report of any other status notifies.
bool Tintora_Report_ConnectionStatus(int status) {
  ServiceState& s = State();
  if (status == s.lastStatus) return false;
  s.lastStatus = status;
  if (s.notifier) s.notifier(status);
  return true;
}
