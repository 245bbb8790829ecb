// tintora icc info|tags|eval: ICC profiles as the engine reads them.
#include <string>
#include <vector>

#include "ICC/ICCProf.h"
#include "REUSE/message.h"
#include "cli.h"

namespace {

using namespace cli;

// The engine's own messages reach standard error through its message
// channel; the failure line only names what could not be done.
void OpenOrFail(icc::TICCDeviceProf& prof, const std::string& path) {
  // Open returning false is the only failure checked here.
  if (!prof.Open(path)) throw Failure("cannot read ICC profile " + path);
}

// The seven standard device classes get words. Any other signature falls back to SigWord.
std::string ClassWord(icc::TSig c) {
  switch (c) {
    case icc::Sig("scnr"): return "input";
    case icc::Sig("mntr"): return "display";
    case icc::Sig("prtr"): return "output";
    case icc::Sig("link"): return "link";
    case icc::Sig("abst"): return "abstract";
    case icc::Sig("spac"): return "colorspace";
    case icc::Sig("nmcl"): return "namedcolor";
    default: return icc::SigWord(c);
  }
}

// Known color spaces get their channel letters whatever n is. Only an unknown space uses n, giving
// "ch1" to "chN".
std::vector<std::string> DeviceColumns(icc::TSig space, int n) {
  switch (space) {
    case icc::Sig("RGB "): return {"R", "G", "B"};
    case icc::Sig("CMYK"): return {"C", "M", "Y", "K"};
    case icc::Sig("CMY "): return {"C", "M", "Y"};
    case icc::Sig("GRAY"): return {"gray"};
    case icc::Sig("Lab "): return {"L", "a", "b"};
    case icc::Sig("XYZ "): return {"X", "Y", "Z"};
    default: break;
  }
  std::vector<std::string> c;
  for (int i = 0; i < n; ++i) c.push_back("ch" + std::to_string(i + 1));
  return c;
}

// One key/value row per header field, plus the description the profile reports.
int Info(Context& ctx, Args& args) {
  std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  icc::TICCDeviceProf prof;
  OpenOrFail(prof, file);
  const auto& h = prof.Head();
  Output& out = *ctx.out;
  out.Columns({"key", "value"});
  out.Row({"size", std::int64_t(h.size)});
  out.Row({"version", h.VersionText()});
  out.Row({"class", ClassWord(h.deviceClass)});
  out.Row({"colorspace", icc::SigWord(h.colorSpace)});
  out.Row({"pcs", icc::SigWord(h.pcs)});
  out.Row({"intent", std::int64_t(h.intent)});
  out.Row({"creator", icc::SigWord(h.creator)});
  out.Row({"description", prof.Description()});
  return 0;
}

// One row per entry in the profile's tag table, in table order, with offset and size as stored.
int Tags(Context& ctx, Args& args) {
  std::string file = TakeWord(args, "FILE");
  NoMoreArgs(args);
  icc::TICCDeviceProf prof;
  OpenOrFail(prof, file);
  Output& out = *ctx.out;
  out.Columns({"signature", "type", "offset", "size"});
  for (const auto& e : prof.Table().entries)
    out.Row({icc::SigText(e.sig), icc::SigText(e.typeSig), std::int64_t(e.offset), std::int64_t(e.size)});
  return 0;
}

// The intent must lie in 0..3 and defaults to relative colorimetric. The PCS defaults to Lab. The
// interpolation choice is applied before the profile is opened. Values come either as arguments
// or, with a single "-", through ForEachNumberSet.
int Eval(Context& ctx, Args& args) {
  const auto intentText = TakeOption(args, "--intent");
  const auto pcsText = TakeOption(args, "--pcs");
  const bool inverse = TakeFlag(args, "--inverse");
  const auto interpText = TakeOption(args, "--interp");
  const int intent = intentText ? int(ParseInteger(*intentText, 0, 3)) : icc::kRelative;
  icc::TPcsKind pcs = icc::TPcsKind::Lab;
  if (pcsText) {
    if (*pcsText == "xyz") pcs = icc::TPcsKind::XYZ;
    else if (*pcsText != "lab") throw UsageError("--pcs takes lab or xyz");
  }
  std::string file = TakeWord(args, "FILE");
  if (args.empty()) throw UsageError("missing values");
  icc::TICCDeviceProf prof;
  if (interpText) {
    if (*interpText == "tetrahedral") prof.SetLabTableInterpolation(icc::TLabTableInterp::Tetrahedral);
    else if (*interpText != "trilinear") throw UsageError("--interp takes trilinear or tetrahedral");
  }
  OpenOrFail(prof, file);
  // --inverse asks for PCS to device, otherwise device to PCS. A null method means the profile
  // lacks that direction for the intent and PCS.
  auto method = inverse ? prof.FromPcs(intent, pcs) : prof.ToPcs(intent, pcs);
  if (!method) throw Failure("the profile offers no such conversion: " + file);
  const int nIn = method->InChannels(), nOut = method->OutChannels();
  Output& out = *ctx.out;
  const std::vector<std::string> pcsCols =
      pcs == icc::TPcsKind::Lab ? std::vector<std::string>{"L", "a", "b"} : std::vector<std::string>{"X", "Y", "Z"};
  const bool toDevice = inverse;
  // Output columns name device channels when converting to the device. For a device link they use
  // the header's PCS field, since both ends are device spaces. Otherwise they follow --pcs.
  std::vector<std::string> cols =
      toDevice || prof.Head().deviceClass == icc::Sig("link")
          ? DeviceColumns(toDevice ? prof.Head().colorSpace : prof.Head().pcs, nOut)
          : pcsCols;
  // If the named columns don't match the method's real width they become generic. An RGB header
  // with a four-channel result gives ch1 to ch4.
  if (int(cols.size()) != nOut) {
    cols.clear();
    for (int i = 0; i < nOut; ++i) cols.push_back("ch" + std::to_string(i + 1));
  }
  out.Columns(cols);
  const bool batch = args.size() == 1 && args[0] == "-";
  // Both buffers are sized once and reused for every value set.
  std::vector<double> result(std::size_t(nOut), 0.0);
  std::vector<Value> row(static_cast<std::size_t>(nOut));
  ForEachNumberSet(args, [&](const std::vector<double>& v) {
    // A wrong count is a data error in batch mode but a usage error when the values came on the
    // command line.
    if (int(v.size()) != nIn) {
      std::string msg = "expected " + std::to_string(nIn) + " values, got " + std::to_string(v.size());
      if (batch) throw Failure(msg);
      throw UsageError(msg);
    }
    method->Eval(v.data(), result.data());
    for (int i = 0; i < nOut; ++i) row[std::size_t(i)] = result[std::size_t(i)];
    out.Row(row);
  });
  return 0;
}

// Each handler checks the rest of the arguments itself.
int Run(Context& ctx, Args& args) {
  std::string sub = TakeWord(args, "sub-command");
  if (sub == "info") return Info(ctx, args);
  if (sub == "tags") return Tags(ctx, args);
  if (sub == "eval") return Eval(ctx, args);
  throw UsageError("unknown sub-command " + sub);
}

Registrar reg({"icc",
               {"icc info FILE", "icc tags FILE",
                "icc eval FILE [--intent N] [--inverse] [--pcs lab|xyz] [--interp trilinear|tetrahedral] V...|-"},
               Run});

}  // namespace
