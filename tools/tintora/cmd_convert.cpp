// tintora convert: values of one process to another through the connection
// space (XYZ, adapted between the processes' whites), gamut-mapped into the
// destination.
#include <cmath>
#include <memory>

#include "CMS/gamutmap.h"
#include "REUSE/message.h"
#include "platform/platform.h"
#include "proc_engine.h"


namespace cli {
namespace {

int Run(Context& ctx, Args& args) {
  auto from = TakeOption(args, "--from");
  auto to = TakeOption(args, "--to");
  auto intentText = TakeOption(args, "--intent");
  auto illuminant = TakeOption(args, "--illuminant");
  auto observer = TakeOption(args, "--observer");
  const bool showGamut = TakeFlag(args, "--show-gamut");
  if (!from || !to) throw UsageError("convert needs --from PROC and --to PROC");
  const long intent = intentText ? ParseInteger(*intentText, 0, 3) : 0;
  if (args.empty()) throw UsageError("convert needs values");
  if (observer && *observer != "2 degree") throw Failure("observer not available for process conversion: " + *observer);

  auto fac = StartProcessEngine(ctx);
  // The illuminant chooses the white of the CIE connection-space processes
  // ("lab" becomes "lab_NAME"); device processes keep their own.
  auto named = [&](const std::string& n) {
    if (illuminant && (n == "lab" || n == "xyz")) return n + "_" + *illuminant;
    return n;
  };
  cms::TProcPtr src = FindProcess(*fac, named(*from));
  cms::TProcPtr dst = FindProcess(*fac, named(*to));
  double srcWhite[3], dstWhite[3];
  src->ConnectionWhite(srcWhite);
  dst->ConnectionWhite(dstWhite);
  const bool adapt = std::fabs(srcWhite[0] - dstWhite[0]) > 1e-9 || std::fabs(srcWhite[1] - dstWhite[1]) > 1e-9 ||
                     std::fabs(srcWhite[2] - dstWhite[2]) > 1e-9;
  std::unique_ptr<cms::TGamutMap> map;
  if (dst->HasDeviceValues()) {
    if (intent == 0) map = std::make_unique<cms::TGamutMapFocus>(dst, nullptr, platform::JoinPath(ctx.DataTreeRoot(), "r/cmn"));
    else map = std::make_unique<cms::TGamutMapClosest>(dst);
  }
  const int nIn = src->Channels(), nOut = dst->Channels();
  std::vector<std::string> cols;
  for (int i = 0; i < nOut; ++i)
    cols.push_back(i < static_cast<int>(dst->InkNames().size()) && !dst->InkNames()[static_cast<std::size_t>(i)].empty()
                       ? dst->InkNames()[static_cast<std::size_t>(i)]
                       : "v" + std::to_string(i + 1));
  if (showGamut) cols.push_back("gamut");
  ctx.out->Columns(cols);
  std::vector<double> out(static_cast<std::size_t>(nOut));
  ForEachNumberSet(args, [&](const std::vector<double>& v) {
    if (static_cast<int>(v.size()) != nIn)
      throw Failure("process " + src->Name() + " takes " + std::to_string(nIn) + " values, got " + std::to_string(v.size()));
    double xyz[3], adapted[3];
    if (!src->ToXYZ(v.data(), xyz)) throw Failure(km::LastErrorText());
    if (adapt) {
      cms::AdaptXYZ(xyz, srcWhite, dstWhite, adapted);
      std::copy(adapted, adapted + 3, xyz);
    }
    double dist = 0;
    if (!dst->FromXYZ(xyz, out.data(), dist)) throw Failure(km::LastErrorText());
    if (map && dist < -0.5 && !map->Map(xyz, dist, out.data(), dist)) throw Failure(km::LastErrorText());
    std::vector<Value> row;
    for (double x : out) row.emplace_back(x);
    if (showGamut) row.emplace_back(dist);
    ctx.out->Row(std::move(row));
  });
  return 0;
}

Registrar reg({"convert",
               {"convert --from PROC --to PROC [--intent N] [--illuminant NAME] [--observer NAME] [--show-gamut] V..."},
               Run});

}  // namespace
}  // namespace cli
