#include "book_session.h"

#include <algorithm>

#include "CMS/InkColor.h"
#include "REUSE/message.h"
#include "engine_session.h"
#include "platform/platform.h"

namespace cli {

InkLibrary OpenInkLibrary(const Context& c) {
  const std::string root = c.DataTreeRoot();
  // Without r/cmn the colorimetry decides the message (no tree, or not usable),
  // as when it was started on its own.
  if (!platform::IsDirectory(platform::JoinPath(root, "r/cmn"))) StartColorEngine(c);
  InkLibrary lib;
  lib.engine = StartCMSEngine(c);
  // Both pointers keep the engine alive.
  std::shared_ptr<kcms::TColorimetryEngine> colorimetry(lib.engine, &lib.engine->Colorimetry());
  std::shared_ptr<cms::TProcFac> processes(lib.engine, lib.engine->Processes().get());
  lib.ctx = TIDB_OpenLibrary(root, InkEngineColorServices(colorimetry, processes));
  if (!lib.ctx) throw Failure("the ink database cannot be opened in " + root);
  return lib;
}

void FailWithEngineMessage(int errorsBefore, const std::string& fallback) {
  std::string msg = km::ErrorCount() > errorsBefore ? km::LastErrorText() : std::string();
  throw Failure(msg.empty() ? fallback : msg);
}

std::string WithEngineErrors(int errorsBefore, const std::string& what) {
  auto recent = km::RecentErrors();
  std::size_t n = static_cast<std::size_t>(std::max(0, km::ErrorCount() - errorsBefore));
  n = std::min(n, recent.size());
  std::string msg = what;
  for (std::size_t i = recent.size() - n; i < recent.size(); ++i) msg += "\n  " + recent[i].text;
  return msg;
}

std::string BookNameOf(const std::string& path) {
  std::string s = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto dot = s.find_last_of('.');
  if (dot != std::string::npos && dot > 0) s.resize(dot);
  return s;
}

namespace {
// The temporary book goes once its content is saved under the chosen name
// (lifting a protection it does not have writes nothing).
void Discard(const TIDB_Context& ctx, const char* tmp) {
  TIDB_SetWriteProtected(ctx, tmp, 0);
  TIDB_RemoveBook(ctx, tmp);
}
}  // namespace

void SaveImportedBook(const TIDB_Context& ctx, const std::string& tmp, const std::string& book,
                      const std::string& guiName) {
  int before = km::ErrorCount();
  if (TIDB_FlushBookAs(ctx, tmp.c_str(), book.c_str(), guiName.c_str(), nullptr, nullptr) != 0) {
    std::string why = WithEngineErrors(before, "the imported book cannot be saved as " + book);
    Discard(ctx, tmp.c_str());
    throw Failure(why);
  }
  Discard(ctx, tmp.c_str());
}

}  // namespace cli
