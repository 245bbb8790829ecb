// tintora color: spectra to XYZ and Lab, color difference, correlated color
// temperature, status densities and the loaded illuminants.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "KernelCMS/ColorimetryEngine.h"
#include "KernelCMS/Density.h"
#include "KernelCMS/LabSpace.h"
#include "KernelCMS/Tristimulus.h"
#include "REUSE/message.h"
#include "cli.h"
#include "engine_session.h"
#include "platform/platform.h"

using namespace kcms;

namespace {

using cli::Args;
using cli::Context;

// Reflectance values at start + 10 i nm on the engine grid.
TSpectrum GridSpectrum(const std::vector<double>& v, double start) {
  // An empty set or one longer than kMaxSpectrumSamples is refused before any TSpectrum is built.
  if (v.empty()) throw cli::Failure("no reflectance values");
  if (v.size() > static_cast<std::size_t>(kMaxSpectrumSamples))
    throw cli::Failure("at most " + std::to_string(kMaxSpectrumSamples) + " reflectance values");
  // Values that already match the engine grid, with the same first wavelength and band count, are
  // taken directly without resampling.
  if (start == kGridFirst && v.size() == static_cast<std::size_t>(kGridBands)) {
    TSpectrum s(v.data());
    if (s.Status() != kCmsOk) throw cli::Failure("invalid reflectance values");
    return s;
  }
  std::vector<double> wl(v.size());
  // Any other set is given wavelengths 10 nm apart from `start` and then resampled. For example,
  // start 400 with three values gives 400, 410 and 420 nm.
  for (std::size_t i = 0; i < v.size(); ++i) wl[i] = start + 10.0 * static_cast<double>(i);
  TSpectrum s(wl.data(), v.data(), static_cast<int32_t>(v.size()));
  if (s.Status() != kCmsOk)
    throw cli::Failure("the reflectance values cannot be resampled onto the engine grid (status " +
                       std::to_string(s.Status()) + ")");
  return s;
}

// Without --start the values begin at the grid's first wavelength; an explicit start must lie
// between 0 and 1000 nm.
double StartOption(Args& args) {
  auto s = cli::TakeOption(args, "--start");
  if (!s) return kGridFirst;
  double v = cli::ParseNumber(*s);
  if (v < 0 || v > 1000) throw cli::UsageError("--start must lie between 0 and 1000 nm");
  return v;
}

// Builds tristimulus weights from the illuminant and observer. Each reflectance set becomes XYZ,
// and with `lab` it is then converted to Lab against the white point of the same weights.
int RunTristimulus(Context& ctx, Args& args, bool lab) {
  std::string illName = cli::TakeOption(args, "--illuminant").value_or(kDefaultIlluminantName);
  std::string obsName = cli::TakeOption(args, "--observer").value_or(kDefaultObserverName);
  double start = StartOption(args);
  if (args.empty()) throw cli::UsageError("missing reflectance values");
  // The observer is checked before the engine starts, so an unknown name fails without loading the
  // engine's data.
  TObserver observer{std::string_view(obsName)};
  if (observer.Status() != kCmsOk)
    throw cli::Failure("unknown observer \"" + obsName + "\" (known: \"2 degree\", \"10 degree\")");
  auto engine = cli::StartColorEngine(ctx);
  auto ill = cli::FindIlluminant(*engine, illName);
  TTristimulusWeights w(*ill, observer);
  if (w.Status() != kCmsOk) throw cli::Failure("no tristimulus weights for illuminant \"" + illName + "\"");
  TTriple white;
  // The Lab reference white comes from the same illuminant and observer as the XYZ, so a perfect
  // white reflector maps to L 100.
  w.WhitePoint(white);
  TLabSpace space(white);
  ctx.out->Columns(lab ? std::vector<std::string>{"L", "a", "b"} : std::vector<std::string>{"X", "Y", "Z"});
  cli::ForEachNumberSet(args, [&](const std::vector<double>& v) {
    TSpectrum s = GridSpectrum(v, start);
    TTriple xyz = w.XYZOfGrid(s.Grid());
    if (lab) {
      TTriple l;
      space.XYZToLab(xyz, l);
      ctx.out->Row({l[0], l[1], l[2]});
    } else {
      ctx.out->Row({xyz[0], xyz[1], xyz[2]});
    }
  });
  return 0;
}

// Formula 0 is used when --formula is not given; accepted values are 0 to 4, passed to
// TLabSpace::Difference.
int RunDeltaE(Context& ctx, Args& args) {
  int formula = 0;
  if (auto f = cli::TakeOption(args, "--formula")) formula = static_cast<int>(cli::ParseInteger(*f, 0, 4));
  if (args.empty()) throw cli::UsageError("missing L1 a1 b1 L2 a2 b2");
  ctx.out->Columns({"dE"});
  cli::ForEachNumberSet(args, [&](const std::vector<double>& v) {
    // Each set, from the arguments or from one stdin line, must hold exactly two Lab triples.
    if (v.size() != 6) throw cli::Failure("expected six numbers: L1 a1 b1 L2 a2 b2");
    double de = TLabSpace::Difference({v[0], v[1], v[2]}, {v[3], v[4], v[5]}, formula);
    // A negative result from Difference is the sign that no difference could be computed.
    if (de < 0) throw cli::Failure("no color difference for these values");
    ctx.out->Row({de});
  });
  return 0;
}

int RunCct(Context& ctx, Args& args) {
  std::string name = cli::TakeWord(args, "illuminant name");
  cli::NoMoreArgs(args);
  auto engine = cli::StartColorEngine(ctx);
  auto ill = cli::FindIlluminant(*engine, name);
  double t = ill->Temperature();
  if (t < 0) throw cli::Failure("no correlated color temperature for illuminant \"" + ill->Name() + "\"");
  ctx.out->Columns({"cct"});
  // The temperature is cut to an integer, not rounded. For example, 5003.7 prints 5003.
  ctx.out->Row({static_cast<std::int64_t>(t)});
  return 0;
}

int RunDensity(Context& ctx, Args& args) {
  int set = 0;
  // The density set is limited to 0 to kDensitySetCount - 1 and defaults to 0.
  if (auto s = cli::TakeOption(args, "--set")) set = static_cast<int>(cli::ParseInteger(*s, 0, kDensitySetCount - 1));
  double start = StartOption(args);
  if (args.empty()) throw cli::UsageError("missing reflectance values");
  ctx.out->Columns({"cyan", "magenta", "yellow", "visual", "channel"});
  cli::ForEachNumberSet(args, [&](const std::vector<double>& v) {
    TSpectrum s = GridSpectrum(v, start);
    TDensities d;
    StatusDensities(s.Grid(), set, d);
    // Four densities (cyan, magenta, yellow, visual) and the channel index that StatusDensities
    // picked.
    ctx.out->Row({d.d[0], d.d[1], d.d[2], d.d[3], static_cast<std::int64_t>(d.channel)});
  });
  return 0;
}

int RunIlluminants(Context& ctx, Args& args) {
  cli::NoMoreArgs(args);
  auto engine = cli::StartColorEngine(ctx);
  ctx.out->Columns({"name", "cct"});
  const auto& f = *engine->Illuminants();
  // Walks the engine's illuminants with First and Next. Unlike `color cct`, an illuminant without
  // a temperature is listed with its negative value instead of being refused.
  for (auto ill = f.First(); ill; ill = f.Next(ill.get()))
    ctx.out->Row({ill->Name(), static_cast<std::int64_t>(ill->Temperature())});
  return 0;
}

int Run(Context& ctx, Args& args) {
  std::string sub = cli::TakeWord(args, "sub-command");
  if (sub == "xyz") return RunTristimulus(ctx, args, false);
  if (sub == "lab") return RunTristimulus(ctx, args, true);
  if (sub == "de") return RunDeltaE(ctx, args);
  if (sub == "cct") return RunCct(ctx, args);
  if (sub == "density") return RunDensity(ctx, args);
  if (sub == "illuminants") return RunIlluminants(ctx, args);
  throw cli::UsageError("unknown sub-command " + sub);
}

// The usage lines name "-" as the way to read one value set per line from standard input.
static cli::Registrar reg({"color",
                           {"color xyz|lab [--illuminant NAME] [--observer NAME] [--start NM] V...|-",
                            "color de [--formula 0..4] L1 a1 b1 L2 a2 b2|-",
                            "color cct NAME",
                            "color density [--set 0..8] [--start NM] V...|-",
                            "color illuminants"},
                           Run});

}  // namespace
