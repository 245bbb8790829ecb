// The link conversion through the connection space: the source's values to
// the connection space under the link's intent, black mapping and
// refinement there, then the destination's values; and the links that
// convert without a table of their own.
#include "CMS/ProcLink.h"

#include <algorithm>
#include <cmath>

#include "CMS/ProcICC.h"
#include "CMS/internal/colormath.h"
#include "REUSE/message.h"

namespace cms {

using cms_internal::Bradford;

// Both connection whites start at D50; Prepare replaces them with the whites the two processes
// report under the link's intent.
TProcLink::TProcLink(TProcPtr source, TProcPtr destination, const TProcLinkPar& par)
    : src_(std::move(source)), dst_(std::move(destination)), par_(par) {
  for (int i = 0; i < 3; ++i) srcConn_[i] = conn_[i] = cms_internal::kD50[i];
}

// Zero channels on either side when that process is missing.
int TProcLink::InChannels() const { return src_ ? src_->Channels() : 0; }
int TProcLink::OutChannels() const { return dst_ ? dst_->Channels() : 0; }

namespace {

bool IsUnifiedSource(const TProc& p) { return p.Subtype() == "procunified"; }

// Joins keys with ", " for the warnings; an empty list gives an empty string.
std::string JoinKeys(const std::vector<std::string>& keys) {
  std::string s;
  for (const auto& k : keys) s += (s.empty() ? "" : ", ") + k;
  return s;
}

// Black generation proper: what needs a four-ink destination with a black.
bool IsBlackGenerationKey(const std::string& k) {
  return k != "gcr_tac" && k != "ucpl" && k != "Output Channels" && k != "CMYK Policy";
}

}  // namespace

// Only warns and never fails. It dereferences both processes and reads dstIntent_.useB2A, so it
// runs in Prepare after the null check and after the intents are prepared.
void TProcLink::ReportIdleParameters() const {
  const std::string& dn = dst_->Name();
  // A four-ink destination with a black ink and device values: the only kind where black
  // generation keys apply.
  const bool cmyk = dst_->HasDeviceValues() && dst_->Channels() == 4 && dst_->KInk() >= 0;
  std::vector<std::string> sep = par_.SeparationKeys();
  // The three cases exclude one another. With no inks, every separation key is idle. With B2A
  // separation by an ICC device, every one is idle too. Otherwise only the black generation keys
  // are idle, and only when the destination is not CMYK.
  if (!dst_->HasDeviceValues()) {
    if (!sep.empty())
      KM_WARNING("TProcLink: %s have no effect: the destination %s has no inks", JoinKeys(sep).c_str(), dn.c_str());
  } else if (dstIntent_.useB2A && dynamic_cast<const TProcICCDev*>(dst_.get())) {
    if (!sep.empty())
      KM_WARNING("TProcLink: %s have no effect with useb2a=1: the B2A tables of %s separate by their own rules",
                 JoinKeys(sep).c_str(), dn.c_str());
  } else if (!cmyk) {
    std::vector<std::string> idle;
    for (const auto& k : sep)
      if (IsBlackGenerationKey(k)) idle.push_back(k);
    if (!idle.empty())
      KM_WARNING("TProcLink: %s have no effect: black generation needs a four-ink destination with a black, not %s",
                 JoinKeys(idle).c_str(), dn.c_str());
  }
  // Names the side without a black, the source when both lack one.
  if (CMYKPolicyOf(par_.cmykPolicy) == TCMYKPolicy::PreserveBlack && (src_->KInk() < 0 || dst_->KInk() < 0))
    KM_WARNING("TProcLink: CMYK Policy %s has no effect: %s has no black ink", par_.cmykPolicy.c_str(),
               (src_->KInk() < 0 ? src_ : dst_)->Name().c_str());
  if (!IsUnifiedSource(*src_)) {
    if (auto u = par_.UnifiedKeys(); !u.empty())
      KM_WARNING("TProcLink: %s have no effect: the source %s is no unified process", JoinKeys(u).c_str(),
                 src_->Name().c_str());
  } else if (par_.udlMultichannel && dst_->Channels() <= 4) {
    KM_WARNING("TProcLink: udl_multichannel has no effect: the destination %s has no more than four channels", dn.c_str());
  }
  if (par_.singleColorBlack && dst_->KInk() < 0)
    KM_WARNING("TProcLink: singlecolorblack has no effect: the destination %s has no black ink", dn.c_str());
  if ((par_.cleanPrimaries || par_.cleanSecondaries) &&
      !(src_->Channels() == dst_->Channels() && src_->HasDeviceValues() && dst_->HasDeviceValues()))
    KM_WARNING("TProcLink: clean primaries and secondaries have no effect: %s and %s do not share their inks",
               src_->Name().c_str(), dn.c_str());
  if ((par_.BlackMapping() || par_.bpc) && !dst_->HasDeviceValues())
    KM_WARNING("TProcLink: black mapping has no effect: the destination %s has no black point of its own", dn.c_str());
}

// Steps run in a fixed order: check the parameters, prepare both intents, take the connection
// whites, warn, load the refinement, set up gamut mapping, post-processing, paper and black
// points, the black tone table, then one probe conversion. Errors fail; a refinement that cannot
// be loaded only warns.
bool TProcLink::Prepare(const std::vector<std::string>& cmnFolders, const std::vector<std::string>& coltrfrmFolders) {
  if (!src_ || !dst_) {
    KM_ERROR("TProcLink::Prepare: Cannot find source or destination process");
    return false;
  }
  TConnIntent intent;
  intent.icc = CMatchToICC(par_.cmatch);
  if (intent.icc < 0) {
    KM_ERROR("TProcLink::Prepare: Wrong cmatch parameter\n");
    return false;
  }
  if (CMYKPolicyOf(par_.cmykPolicy) == TCMYKPolicy::Unknown) {
    KM_ERROR("TProcLink::Prepare: unknown CMYK Policy %s", par_.cmykPolicy.c_str());
    return false;
  }
  // Every match except absolute is relative.
  intent.relative = par_.cmatch != kCMatchAbsolute;
  intent.useB2A = par_.useB2A != 0;
  intent.inv = par_.InvOptions(IsUnifiedSource(*src_), dst_->Channels());
  intent.illuminant = par_.illum;
  intent.observer = par_.observer;
  // Both sides start from one intent; each PrepareIntent then adjusts its own copy, for instance
  // its connection white.
  srcIntent_ = dstIntent_ = intent;
  if (!src_->PrepareIntent(srcIntent_) || !dst_->PrepareIntent(dstIntent_)) {
    KM_ERROR("TProcLink::Prepare: the processes %s and %s cannot be used under %s and the observer %s",
             src_->Name().c_str(), dst_->Name().c_str(), par_.illum.c_str(), par_.observer.c_str());
    return false;
  }
  // Each side's XYZ is relative to its white under the link's conditions; the
  // destination's is the link's connection white.
  std::copy(srcIntent_.conn, srcIntent_.conn + 3, srcConn_);
  std::copy(dstIntent_.conn, dstIntent_.conn + 3, conn_);
  ReportIdleParameters();
  if (!par_.refinementFile.empty()) {
    refinement_ = TProcLinkRefinementFactory::Load(coltrfrmFolders, par_.refinementFile);
    if (!refinement_) {
      KM_WARNING("Profile refinement ignored - failed to load the refinement file.");
    }
  }
  // With no mapping named, perceptual and saturation matches choose Focus and the others Closest;
  // "None" turns mapping off. For example, an empty gamutMapping with a perceptual match gives
  // Focus.
  if (dst_->NeedsGamutMapFor(dstIntent_) && par_.gamutMapping != "None") {
    const bool focus = par_.gamutMapping == "Focus" ||
                       (par_.gamutMapping.empty() && (par_.cmatch == kCMatchPerceptual || par_.cmatch == kCMatchSaturation));
    try {
      if (focus)
        gamutMap_ = std::make_unique<TGamutMapFocus>(dst_, nullptr, cmnFolders.empty() ? std::string() : cmnFolders.back());
      else
        gamutMap_ = std::make_unique<TGamutMapClosest>(dst_);
    } catch (const std::bad_alloc&) {
      KM_ERROR("TProcLink::Prepare: No memory");
      return false;
    }
    // dstIntent_ holds a raw pointer into gamutMap_, which the link owns, so it stays valid for
    // the link's life.
    dstIntent_.gamutMap = gamutMap_.get();
  }
  if (par_.cleanPrimaries || par_.cleanSecondaries) {
    // Applies only when both sides have device values in the same number of channels; otherwise
    // ReportIdleParameters has already warned.
    if (src_->Channels() == dst_->Channels() && src_->HasDeviceValues() && dst_->HasDeviceValues())
      post_.push_back(std::make_shared<TProcLinkCleanColors>(dst_->Channels(), par_.cleanPrimaries != 0,
                                                             par_.cleanSecondaries != 0));
  }
  // The source's paper printed as a color: relative intents only (absolute ones print it anyway).
  background_ = par_.bgmc != 0 && intent.relative && dst_->HasDeviceValues();
  if (background_) {
    double w[3];
    // A process without a white point falls back to its connection white. The source paper is
    // adapted from the source's connection white to the link's.
    if (!src_->WhitePoint(w)) src_->ConnectionWhite(w);
    Bradford(w, srcConn_, conn_, srcPaper_);
    if (!dst_->WhitePoint(w)) dst_->ConnectionWhite(w);
    std::copy(w, w + 3, dstPaper_);
  }
  // Black point compensation and black mapping: the source's black lands on
  // the destination's (the darkest color its separation prints).
  bpc_ = par_.bpc != 0 && intent.relative && dst_->HasDeviceValues();
  kmap_ = par_.BlackMapping() && dst_->HasDeviceValues();
  if (bpc_ || kmap_) {
    const bool b = bpc_, m = kmap_;
    // Both flags stay false if measuring either black fails, so a failed Prepare leaves no
    // half-set black mapping.
    bpc_ = kmap_ = false;
    if (src_->HasDeviceValues()) {
      if (!SourceToConnection(src_->DarkestValues().data(), srcBlack_)) return false;
    } else {
      // A source without device values has its black at XYZ zero.
      srcBlack_[0] = srcBlack_[1] = srcBlack_[2] = 0.0;
    }
    std::vector<double> dark = dst_->DarkestValues();
    // With ink limits or a black ink, the darkest values are replaced by the destination's own
    // separation of XYZ zero. dstBlack_ is then the darkest color that separation really prints,
    // gamut map included.
    if (dstIntent_.inv.Limits() || dst_->KInk() >= 0) {
      const double zero[3] = {0, 0, 0};
      double g = 0;
      if (!dst_->FromConnection(zero, dark.data(), g, dstIntent_)) return false;
    }
    if (!dst_->ToConnection(dark.data(), dstBlack_, dstIntent_)) return false;
    bpc_ = b;
    kmap_ = m;
  }
  // Needs conn_ and the prepared dstIntent_, so it comes after them.
  if (!PrepareBlackTone()) return false;
  // Evaluation methods are built on first use: build them now so that
  // conversions never change the processes.
  const std::vector<double> probe = src_->MidValues();
  std::vector<double> out(static_cast<std::size_t>(std::max(dst_->Channels(), 3)));
  double g = 0;
  // Prepare's result is the probe's: a link that cannot convert its source's mid values fails
  // here.
  return ConvertDirect(probe.data(), out.data(), g);
}

// Builds a 65-entry table from source black tint i/64 to the destination black tint of the same
// L*. The table stays empty, and the method returns true, unless black is preserved and both sides
// have device values and a black ink.
bool TProcLink::PrepareBlackTone() {
  blackTone_.clear();
  if (CMYKPolicyOf(par_.cmykPolicy) != TCMYKPolicy::PreserveBlack || src_->KInk() < 0 || dst_->KInk() < 0 ||
      !src_->HasDeviceValues() || !dst_->HasDeviceValues())
    return true;
  // Lightness of the black alone on either side, relative to the connection white.
  constexpr int kSteps = 65;
  auto toneL = [&](bool source, double k, double& L) {
    const TProc& p = source ? *src_ : *dst_;
    std::vector<double> v(static_cast<std::size_t>(p.Channels()), 0.0);
    v[static_cast<std::size_t>(p.KInk())] = k;
    double xyz[3], lab[3];
    if (source ? !SourceToConnection(v.data(), xyz) : !dst_->ToConnection(v.data(), xyz, dstIntent_)) return false;
    cms_internal::XYZToLab(xyz, conn_, lab);
    L = lab[0];
    return true;
  };
  std::vector<double> dstL(kSteps);
  for (int i = 0; i < kSteps; ++i)
    if (!toneL(false, i / double(kSteps - 1), dstL[static_cast<std::size_t>(i)])) return false;
  for (int i = 0; i < kSteps; ++i) {
    double L;
    if (!toneL(true, i / double(kSteps - 1), L)) return false;
    // The destination black of the same lightness (its tone falls monotonically).
    int j = 1;
    while (j < kSteps - 1 && dstL[static_cast<std::size_t>(j)] > L) ++j;
    const double a = dstL[static_cast<std::size_t>(j - 1)], b = dstL[static_cast<std::size_t>(j)];
    // Linear between steps j-1 and j. For example, L halfway between dstL[3] and dstL[4] gives (3
    // + 0.5) / 64. A flat step gives t = 0.
    const double t = a != b ? std::clamp((a - L) / (a - b), 0.0, 1.0) : 0.0;
    blackTone_.push_back((j - 1 + t) / (kSteps - 1));
  }
  return true;
}

// Adapts with Bradford only when the source's white differs from the link's.
bool TProcLink::SourceToConnection(const double* in, double xyz[3]) const {
  if (!src_->ToConnection(in, xyz, srcIntent_)) return false;
  if (!cms_internal::SameWhite(srcConn_, conn_)) Bradford(xyz, srcConn_, conn_, xyz);
  return true;
}

// Applies paper, then black point or black mapping, then refinement, and only then the
// destination. The intent is a parameter so ConvertDirect can pass a copy carrying a preferred
// black.
bool TProcLink::ConnectionToDestination(const double xyzIn[3], double* out, double& gamut,
                                        const TConnIntent& intent) const {
  double xyz[3] = {xyzIn[0], xyzIn[1], xyzIn[2]};
  if (background_) {
    // Relative to the source paper, then as that color relative to the destination's.
    double abs[3];
    // The connection white becomes the source paper's color, which is then read relative to the
    // destination paper. The source paper thus prints as a color instead of staying blank.
    Bradford(xyz, conn_, srcPaper_, abs);
    Bradford(abs, dstPaper_, conn_, xyz);
  }
  if (bpc_) {
    // Each component is scaled linearly so that the source black lands on the destination's and
    // the white stays fixed. For example, with white Y 100, source black 5 and destination black
    // 2, Y 52.5 becomes 2 + 47.5 * 98 / 95 = 51. A component with no span is left unchanged.
    for (int i = 0; i < 3; ++i) {
      const double span = conn_[i] - srcBlack_[i];
      if (std::fabs(span) > 1e-9) xyz[i] = dstBlack_[i] + (xyz[i] - srcBlack_[i]) * (conn_[i] - dstBlack_[i]) / span;
    }
  } else if (kmap_) {
    // Black mapping: lightness from the source's black up to the white onto
    // the destination's, the black's own tint moving with it.
    double lab[3], sk[3], dk[3];
    cms_internal::XYZToLab(xyz, conn_, lab);
    cms_internal::XYZToLab(srcBlack_, conn_, sk);
    cms_internal::XYZToLab(dstBlack_, conn_, dk);
    // A source black almost as light as white would divide by nearly zero, so mapping is skipped.
    if (sk[0] < 99.0) {
      // t runs from 0 at the source black to 1 at white, so the full shift in a and b applies at
      // black and fades out toward white. For example, source black L 20, destination black L 10
      // and L 60 give L 10 + 40 * 90 / 80 = 55, with t = 0.5 moving half of the tint.
      const double t = std::clamp((lab[0] - sk[0]) / (100.0 - sk[0]), 0.0, 1.0);
      lab[0] = dk[0] + (lab[0] - sk[0]) * (100.0 - dk[0]) / (100.0 - sk[0]);
      lab[1] += (1.0 - t) * (dk[1] - sk[1]);
      lab[2] += (1.0 - t) * (dk[2] - sk[2]);
      cms_internal::LabToXYZ(lab, conn_, xyz);
    }
  }
  // Refinement works in Lab relative to the connection white, after black mapping.
  if (refinement_) {
    double lab[3];
    cms_internal::XYZToLab(xyz, conn_, lab);
    refinement_->Apply(lab);
    cms_internal::LabToXYZ(lab, conn_, xyz);
  }
  gamut = 0.0;
  return dst_->FromConnection(xyz, out, gamut, intent);
}

void TProcLink::PostProcess(const double* in, double* out) const {
  for (const auto& p : post_) p->Apply(in, out);
}

// Black alone in the source (for sources without a black: a neutral color)
// stays black alone in the destination, at the lightness of the source.
bool TProcLink::SingleColorBlack(const double* in, const double xyz[3], double* out) const {
  // Applies only to a destination with a black ink and device values. For a source with a black,
  // every other channel must be at most 1e-6; otherwise the color's chroma must be at most 1.
  if (!par_.singleColorBlack || dst_->KInk() < 0 || !dst_->HasDeviceValues()) return false;
  if (src_->KInk() >= 0 && src_->HasDeviceValues()) {
    for (int i = 0; i < src_->Channels(); ++i)
      if (i != src_->KInk() && in[i] > 1e-6) return false;
  } else {
    double lab[3];
    cms_internal::XYZToLab(xyz, conn_, lab);
    if (std::hypot(lab[1], lab[2]) > 1.0) return false;
  }
  std::vector<double> v(static_cast<std::size_t>(dst_->Channels()), 0.0);
  double lo = 0, hi = 1, t[3];
  // Thirty halvings of the black tint match the target's Y. A printed Y lighter than the target
  // moves the search toward more black, which relies on Y falling as the tint rises. The result is
  // capped at maxBlack.
  for (int it = 0; it < 30; ++it) {
    const double mid = 0.5 * (lo + hi);
    v[static_cast<std::size_t>(dst_->KInk())] = mid;
    if (!dst_->ToConnection(v.data(), t, dstIntent_)) return false;
    (t[1] > xyz[1] ? lo : hi) = mid;
  }
  v[static_cast<std::size_t>(dst_->KInk())] = std::min(0.5 * (lo + hi), dstIntent_.inv.maxBlack);
  std::copy(v.begin(), v.end(), out);
  return true;
}

bool TProcLink::ConvertDirect(const double* in, double* out, double& gamut) const {
  double xyz[3];
  if (!SourceToConnection(in, xyz)) return false;
  if (SingleColorBlack(in, xyz, out)) {
    gamut = 0.0;
    return true;
  }
  if (!blackTone_.empty()) {
    // The source's black, carried over by lightness, where it reproduces the color.
    const double k = std::clamp(in[src_->KInk()], 0.0, 1.0) * (blackTone_.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(k), blackTone_.size() - 2);
    TConnIntent keep = dstIntent_;
    keep.inv.preferredBlack = blackTone_[i] + (k - i) * (blackTone_[i + 1] - blackTone_[i]);
    if (!ConnectionToDestination(xyz, out, gamut, keep)) return false;
  } else if (!ConnectionToDestination(xyz, out, gamut, dstIntent_)) {
    return false;
  }
  // Post-processing sees the source values as well as the result.
  PostProcess(in, out);
  return true;
}

bool TProcLink::Convert(const double* in, double* out, double* gamut) const {
  double g = 0;
  if (!ConvertDirect(in, out, g)) return false;
  if (gamut) *gamut = g;
  return true;
}

// Colors are packed ni and no values apiece. The first failure stops the loop, leaving later
// outputs unwritten.
bool TProcLink::ConvertMany(const double* in, double* out, std::size_t n, double* gamut) const {
  const auto ni = static_cast<std::size_t>(InChannels()), no = static_cast<std::size_t>(OutChannels());
  for (std::size_t i = 0; i < n; ++i)
    if (!Convert(in + i * ni, out + i * no, gamut ? gamut + i : nullptr)) return false;
  return true;
}

namespace {

// How a process's values are put into 16 bits.
enum class TEncoding16 { Device, Lab, XYZ };

// Only "lab", "lab_wp" and "xyz" processes are colorimetric; every other type counts as device
// values.
TEncoding16 Encoding16(const TProc& p) {
  if (p.Type() == "lab" || p.Type() == "lab_wp") return TEncoding16::Lab;
  if (p.Type() == "xyz") return TEncoding16::XYZ;
  return TEncoding16::Device;
}

// Lab: L from 0..65535 to 0..100, and a and b to -128..127 (65535 / 257 = 255). XYZ: 32768 is 100.
// Device: 65535 is 1. Lab and XYZ always read three values, whatever n is.
void Decode16(TEncoding16 e, const std::uint16_t* in, double* v, std::size_t n) {
  if (e == TEncoding16::Lab) {
    v[0] = in[0] / 655.35;
    v[1] = in[1] / 257.0 - 128.0;
    v[2] = in[2] / 257.0 - 128.0;
  } else if (e == TEncoding16::XYZ) {
    for (int i = 0; i < 3; ++i) v[i] = in[i] / 32768.0 * 100.0;
  } else {
    for (std::size_t i = 0; i < n; ++i) v[i] = in[i] / 65535.0;
  }
}

void Encode16(TEncoding16 e, const double* v, std::uint16_t* out, std::size_t n) {
  // Rounds and clamps, so values out of range saturate. For example, a = -130 gives 0, and L = 100
  // gives 65535.
  auto clamp16 = [](double x) { return static_cast<std::uint16_t>(std::lround(std::clamp(x, 0.0, 65535.0))); };
  if (e == TEncoding16::Lab) {
    out[0] = clamp16(v[0] * 655.35);
    out[1] = clamp16((v[1] + 128.0) * 257.0);
    out[2] = clamp16((v[2] + 128.0) * 257.0);
  } else if (e == TEncoding16::XYZ) {
    for (int i = 0; i < 3; ++i) out[i] = clamp16(v[i] / 100.0 * 32768.0);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = clamp16(v[i] * 65535.0);
  }
}

}  // namespace

bool TProcLink::ConvertMany16(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
  if (!src_ || !dst_) return false;
  const auto ni = static_cast<std::size_t>(InChannels()), no = static_cast<std::size_t>(OutChannels());
  const TEncoding16 from = Encoding16(*src_), to = Encoding16(*dst_);
  // Works in blocks of 256 colors so the two buffers stay small. For example, n = 600 runs blocks
  // of 256, 256 and 88.
  constexpr std::size_t kBlock = 256;
  std::vector<double> a(kBlock * ni), b(kBlock * no);
  for (std::size_t s0 = 0; s0 < n; s0 += kBlock) {
    const std::size_t m = std::min(kBlock, n - s0);
    for (std::size_t s = 0; s < m; ++s) Decode16(from, in + (s0 + s) * ni, &a[s * ni], ni);
    if (!ConvertMany(a.data(), b.data(), m)) return false;
    for (std::size_t s = 0; s < m; ++s) Encode16(to, &b[s * no], out + (s0 + s) * no, no);
  }
  return true;
}

// Takes its destination and parameters from the master. Without a master, with a fixed value count
// that is not the master's input count, with a channel count that is not the source's, or with a
// channel index outside the fixed values, the link is marked unusable with status -1.
TProcLinkPart::TProcLinkPart(TProcPtr source, TProcLinkPtr master, std::vector<int> channels, std::vector<double> fixed)
    : TProcLink(std::move(source), master ? master->Destination() : nullptr, master ? master->Par() : TProcLinkPar()),
      master_(std::move(master)),
      channels_(std::move(channels)),
      fixed_(std::move(fixed)) {
  if (!master_ || !src_ || static_cast<int>(fixed_.size()) != master_->InChannels() ||
      static_cast<int>(channels_.size()) != src_->Channels())
    status_ = -1;
  for (int c : channels_)
    if (c < 0 || c >= static_cast<int>(fixed_.size())) status_ = -1;
}

bool TProcLinkPart::Convert(const double* in, double* out, double* gamut) const {
  if (status_ != 0) {
    KM_ERROR("TProcLinkPart::Convert: the link is not usable");
    return false;
  }
  // Each call starts from the fixed values and puts in[i] at channels_[i]. With a duplicated
  // index, the later input wins.
  std::vector<double> full = fixed_;
  for (std::size_t i = 0; i < channels_.size(); ++i) full[static_cast<std::size_t>(channels_[i])] = in[i];
  return master_->Convert(full.data(), out, gamut);
}

TProcLinkUserDefined::TProcLinkUserDefined(TProcPtr source, TProcPtr destination, const TProcLinkPar& par,
                                           TProcLinkUserFn fn)
    : TProcLink(std::move(source), std::move(destination), par), fn_(std::move(fn)) {
  if (!fn_) status_ = -1;
}

// Gamut is always reported as 0, and an exception thrown by the function becomes a failure.
bool TProcLinkUserDefined::Convert(const double* in, double* out, double* gamut) const {
  if (!fn_) return false;
  if (gamut) *gamut = 0.0;
  try {
    return fn_(in, out);
  } catch (...) {
    KM_ERROR("TProcLinkUserDefined::Convert: the caller's conversion failed");
    return false;
  }
}

}  // namespace cms
