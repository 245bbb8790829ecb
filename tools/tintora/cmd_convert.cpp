// tintora convert: values of one process to another through a process link
// of the engine (computed once, then taken from the data tree's link database).
#include <memory>

#include "CMS/TCMS.h"
#include "REUSE/message.h"
#include "cli.h"
#include "engine_session.h"

namespace cli {
namespace {

TCMS_Proc OpenProcess(const TCMS_Context& engine, const std::string& name) {
  km::ResetCounts();
  TCMS_Proc p = TCMS_ProcNew(engine, name);
  if (!p) {
    const std::string msg = km::LastErrorText();
    throw Failure(msg.empty() ? "process not found: " + name : msg);
  }
  return p;
}

int Run(Context& ctx, Args& args) {
  auto from = TakeOption(args, "--from");
  auto to = TakeOption(args, "--to");
  auto intentText = TakeOption(args, "--intent");
  auto illuminant = TakeOption(args, "--illuminant");
  auto observer = TakeOption(args, "--observer");
  const bool showGamut = TakeFlag(args, "--show-gamut");
  auto params = TakeLinkParams(args);
  if (!from || !to) throw UsageError("convert needs --from PROC and --to PROC");
  // ICC numbering as in `icc eval`: 0 perceptual, 1 relative, 2 saturation, 3 absolute.
  const long intent = intentText ? ParseInteger(*intentText, 0, 3) : 0;
  if (args.empty()) throw UsageError("convert needs values");

  cli::RequireProcessTree(ctx);
  const std::string root = ctx.DataTreeRoot();
  static TCMS_Context engine;  // lives as long as the command
  if (TCMS_InitCMSRootDirSpec(engine, root) != 0)
    throw Failure("Failed to initialise VOVED (TCMS)");
  // The illuminant chooses the white of the CIE connection spaces ("lab"
  // becomes "lab_NAME") and the illuminant the link is computed under.
  auto named = [&](const std::string& n) {
    if (illuminant && (n == "lab" || n == "xyz")) return n + "_" + *illuminant;
    return n;
  };
  TCMS_Proc src = OpenProcess(engine, named(*from));
  TCMS_Proc dst = OpenProcess(engine, named(*to));
  TCMS_LinkParams par;
  par.intent = intent == 3 ? 4 : static_cast<int>(intent);
  if (illuminant) par.illuminant = *illuminant;
  if (observer) par.observer = *observer;
  par.params = std::move(params);
  km::ResetCounts();
  TCMS_ProcLink link = TCMS_ProcLinkNew(engine, src, dst, par);
  if (!link) {
    const std::string msg = km::LastErrorText();
    throw Failure(msg.empty() ? "no link from " + *from + " to " + *to : msg);
  }
  const int nIn = TCMS_ProcGetNrInks(src), nOut = TCMS_ProcGetNrInks(dst);
  std::vector<TCMS_InkDesc> inks;
  TCMS_ProcGetInkDescriptions(dst, inks);
  std::vector<std::string> cols;
  for (int i = 0; i < nOut; ++i)
    cols.push_back(i < static_cast<int>(inks.size()) && !inks[static_cast<std::size_t>(i)].name.empty()
                       ? inks[static_cast<std::size_t>(i)].name
                       : "v" + std::to_string(i + 1));
  if (showGamut) cols.push_back("gamut");
  ctx.out->Columns(cols);
  std::vector<double> out(static_cast<std::size_t>(nOut));
  std::vector<Value> row;
  ForEachNumberSet(args, [&](const std::vector<double>& v) {
    if (static_cast<int>(v.size()) != nIn)
      throw Failure("process " + *from + " takes " + std::to_string(nIn) + " values, got " + std::to_string(v.size()));
    double gamut = 0;
    if (TCMS_ProcLinkConvert(link, v.data(), out.data(), 1, 0, &gamut) != 0) throw Failure(km::LastErrorText());
    row.clear();
    for (double x : out) row.emplace_back(x);
    if (showGamut) row.emplace_back(gamut);
    ctx.out->Row(row);
  });
  return 0;
}

Registrar reg({"convert",
               {"convert --from PROC --to PROC [--intent N] [--illuminant NAME] [--observer NAME] [--show-gamut] "
                "[--param KEY=VALUE]... V..."},
               Run});

}  // namespace
}  // namespace cli
