// tintora proc list|show: the processes of the data tree.
#include <cstdint>

#include "CMS/CMSEngine.h"
#include "REUSE/message.h"
#include "engine_session.h"

namespace cli {

namespace {

// Joins with semicolons and no trailing separator: {"C", "M"} gives "C;M", and an empty list gives
// "".
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ";" : "") + v[i];
  return s;
}

int Run(Context& ctx, Args& args) {
  const std::string sub = TakeWord(args, "sub-command (list|show)");
  if (sub == "list") {
    NoMoreArgs(args);
    // The process engine starts only after the arguments are checked.
    auto fac = StartProcessEngine(ctx);
    ctx.out->Columns({"name", "type", "subtype", "nrinks"});
    for (const auto& h : fac->List())
      ctx.out->Row({h.name, h.type, h.subtype, static_cast<std::int64_t>(h.nrInks)});
    return 0;
  }
  if (sub == "show") {
    const std::string name = TakeWord(args, "process name");
    NoMoreArgs(args);
    auto fac = StartProcessEngine(ctx);
    cms::TProcPtr p = fac->Find(name);
    // A missing process is reported with the engine's last error text.
    if (!p) throw Failure(km::LastErrorText());
    const cms::TProcHeader& h = p->Header();
    ctx.out->Columns({"key", "value"});
    auto row = [&](const char* k, const std::string& v) { ctx.out->Row({std::string(k), v}); };
    row("name", h.name);
    row("type", h.type);
    row("subtype", h.subtype);
    row("nrinks", std::to_string(h.nrInks));
    row("kink", std::to_string(h.kInk));
    row("inkn", Join(h.inkNames));
    row("grpn", Join(h.groupNames));
    row("compl", std::to_string(h.complete));
    row("spectral", std::to_string(h.spectral));
    row("illum", h.illum);
    row("meascondition", h.measCondition);
    row("version", std::to_string(h.version));
    // The white point is shown only for complete processes, and the black point only if the
    // process also has device values. A row is left out when its lookup returns false.
    double w[3];
    if (p->IsComplete() && p->WhitePoint(w))
      row("white", Fixed(w[0]) + " " + Fixed(w[1]) + " " + Fixed(w[2]));
    if (p->IsComplete() && p->HasDeviceValues() && p->BlackPoint(w))
      row("black", Fixed(w[0]) + " " + Fixed(w[1]) + " " + Fixed(w[2]));
    return 0;
  }
  throw UsageError("unknown proc sub-command: " + sub);
}

Registrar reg({"proc", {"proc list", "proc show NAME"}, Run});

}  // namespace
}  // namespace cli
