// The link conversion through the connection space: the source's values to
// the connection space under the link's intent, black mapping and
// refinement there, then the destination's values; and the links that
// convert without a table of their own.
#include "CMS/ProcLink.h"

#include <algorithm>
#include <cmath>

#include "CMS/internal/colormath.h"
#include "REUSE/message.h"

namespace cms {

using cms_internal::Bradford;

TProcLink::TProcLink(TProcPtr source, TProcPtr destination, const TProcLinkPar& par)
    : src_(std::move(source)), dst_(std::move(destination)), par_(par) {
  for (int i = 0; i < 3; ++i) srcConn_[i] = conn_[i] = cms_internal::kD50[i];
}

int TProcLink::InChannels() const { return src_ ? src_->Channels() : 0; }
int TProcLink::OutChannels() const { return dst_ ? dst_->Channels() : 0; }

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
  intent.relative = par_.cmatch != kCMatchAbsolute;
  intent.useB2A = par_.useB2A != 0;
  if (par_.gcr) intent.inv = par_.gcr->InvOptions();
  srcIntent_ = dstIntent_ = intent;
  if (!src_->PrepareIntent(srcIntent_) || !dst_->PrepareIntent(dstIntent_)) return false;
  src_->ConnectionWhite(srcConn_);
  dst_->ConnectionWhite(conn_);
  if (!par_.refinementFile.empty()) {
    refinement_ = TProcLinkRefinementFactory::Load(coltrfrmFolders, par_.refinementFile);
    if (!refinement_) {
      KM_WARNING("Profile refinement ignored - failed to load the refinement file.");
    }
  }
  if (dst_->NeedsGamutMap()) {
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
    dstIntent_.gamutMap = gamutMap_.get();
  }
  if (par_.cleanPrimaries || par_.cleanSecondaries) {
    if (src_->Channels() == dst_->Channels() && src_->HasDeviceValues() && dst_->HasDeviceValues())
      post_.push_back(std::make_shared<TProcLinkCleanColors>(dst_->Channels(), par_.cleanPrimaries != 0,
                                                             par_.cleanSecondaries != 0));
  }
  // Black mapping: the source's black lands on the destination's.
  bpc_ = (par_.kmap != 0 || par_.bpc != 0) && intent.relative && src_->HasDeviceValues() && dst_->HasDeviceValues();
  if (bpc_) {
    bpc_ = false;
    if (!SourceToConnection(src_->DarkestValues().data(), srcBlack_) ||
        !dst_->ToConnection(dst_->DarkestValues().data(), dstBlack_, dstIntent_))
      return false;
    bpc_ = true;
  }
  // Evaluation methods are built on first use: build them now so that
  // conversions never change the processes.
  const std::vector<double> probe = src_->MidValues();
  std::vector<double> out(static_cast<std::size_t>(std::max(dst_->Channels(), 3)));
  double g = 0;
  return ConvertDirect(probe.data(), out.data(), g);
}

bool TProcLink::SourceToConnection(const double* in, double xyz[3]) const {
  if (!src_->ToConnection(in, xyz, srcIntent_)) return false;
  if (!cms_internal::SameWhite(srcConn_, conn_)) Bradford(xyz, srcConn_, conn_, xyz);
  return true;
}

bool TProcLink::ConnectionToDestination(const double xyzIn[3], double* out, double& gamut) const {
  double xyz[3] = {xyzIn[0], xyzIn[1], xyzIn[2]};
  if (bpc_) {
    for (int i = 0; i < 3; ++i) {
      const double span = conn_[i] - srcBlack_[i];
      if (std::fabs(span) > 1e-9) xyz[i] = dstBlack_[i] + (xyz[i] - srcBlack_[i]) * (conn_[i] - dstBlack_[i]) / span;
    }
  }
  if (refinement_) {
    double lab[3];
    cms_internal::XYZToLab(xyz, conn_, lab);
    refinement_->Apply(lab);
    cms_internal::LabToXYZ(lab, conn_, xyz);
  }
  gamut = 0.0;
  return dst_->FromConnection(xyz, out, gamut, dstIntent_);
}

void TProcLink::PostProcess(const double* in, double* out) const {
  for (const auto& p : post_) p->Apply(in, out);
}

bool TProcLink::ConvertDirect(const double* in, double* out, double& gamut) const {
  double xyz[3];
  if (!SourceToConnection(in, xyz)) return false;
  // Black alone in the source stays black alone in the destination.
  if (par_.singleColorBlack && src_->KInk() >= 0 && dst_->KInk() >= 0 && dst_->HasDeviceValues()) {
    bool onlyK = true;
    for (int i = 0; i < src_->Channels(); ++i)
      if (i != src_->KInk() && in[i] > 1e-6) onlyK = false;
    if (onlyK) {
      std::vector<double> v(static_cast<std::size_t>(dst_->Channels()), 0.0);
      double lo = 0, hi = 1, t[3];
      for (int it = 0; it < 30; ++it) {
        const double mid = 0.5 * (lo + hi);
        v[static_cast<std::size_t>(dst_->KInk())] = mid;
        if (!dst_->ToConnection(v.data(), t, dstIntent_)) return false;
        (t[1] > xyz[1] ? lo : hi) = mid;
      }
      v[static_cast<std::size_t>(dst_->KInk())] = 0.5 * (lo + hi);
      std::copy(v.begin(), v.end(), out);
      gamut = 0.0;
      return true;
    }
  }
  if (!ConnectionToDestination(xyz, out, gamut)) return false;
  PostProcess(in, out);
  return true;
}

bool TProcLink::Convert(const double* in, double* out, double* gamut) const {
  double g = 0;
  if (!ConvertDirect(in, out, g)) return false;
  if (gamut) *gamut = g;
  return true;
}

bool TProcLink::ConvertMany(const double* in, double* out, std::size_t n, double* gamut) const {
  const auto ni = static_cast<std::size_t>(InChannels()), no = static_cast<std::size_t>(OutChannels());
  for (std::size_t i = 0; i < n; ++i)
    if (!Convert(in + i * ni, out + i * no, gamut ? gamut + i : nullptr)) return false;
  return true;
}

namespace {

// How a process's values are put into 16 bits.
enum class TEncoding16 { Device, Lab, XYZ };

TEncoding16 Encoding16(const TProc& p) {
  if (p.Type() == "lab" || p.Type() == "lab_wp") return TEncoding16::Lab;
  if (p.Type() == "xyz") return TEncoding16::XYZ;
  return TEncoding16::Device;
}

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
  std::vector<double> full = fixed_;
  for (std::size_t i = 0; i < channels_.size(); ++i) full[static_cast<std::size_t>(channels_[i])] = in[i];
  return master_->Convert(full.data(), out, gamut);
}

TProcLinkUserDefined::TProcLinkUserDefined(TProcPtr source, TProcPtr destination, const TProcLinkPar& par,
                                           TProcLinkUserFn fn)
    : TProcLink(std::move(source), std::move(destination), par), fn_(std::move(fn)) {
  if (!fn_) status_ = -1;
}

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
