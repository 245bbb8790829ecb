// The link conversion through the connection space, the table of a computed
// link and its files.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "../internal/colormath.h"
#include "../internal/linkblob.h"
#include "../internal/stream.h"
#include "CMS/ProcICC.h"
#include "CMS/ProcLink.h"
#include "REUSE/message.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::Bradford;

namespace {

bool SameWhite(const double a[3], const double b[3]) {
  return std::fabs(a[0] - b[0]) < 1e-9 && std::fabs(a[1] - b[1]) < 1e-9 && std::fabs(a[2] - b[2]) < 1e-9;
}

const TProcICCDev* AsICC(const TProcPtr& p) { return dynamic_cast<const TProcICCDev*>(p.get()); }

// Device values of a process's darkest color.
std::vector<double> DarkestValues(const TProc& p) {
  const bool additive = p.Type() == "mon" || p.Type() == "scantr" || p.Type() == "scanng" || p.Type() == "scanrf";
  return std::vector<double>(static_cast<std::size_t>(p.Channels()), additive ? 0.0 : 1.0);
}

}  // namespace

TProcLink::TProcLink(TProcPtr source, TProcPtr destination, const TProcLinkPar& par)
    : src_(std::move(source)), dst_(std::move(destination)), par_(par) {
  for (int i = 0; i < 3; ++i) srcWhite_[i] = dstWhite_[i] = conn_[i] = cms_internal::kD50[i];
}

int TProcLink::InChannels() const { return src_ ? src_->Channels() : 0; }
int TProcLink::OutChannels() const { return dst_ ? dst_->Channels() : 0; }

bool TProcLink::Prepare(const std::vector<std::string>& cmnFolders, const std::vector<std::string>& coltrfrmFolders) {
  if (!src_ || !dst_) {
    KM_ERROR("TProcLink::Prepare: Cannot find source or destination process");
    return false;
  }
  iccIntent_ = CMatchToICC(par_.cmatch);
  if (iccIntent_ < 0) {
    KM_ERROR("TProcLink::Prepare: Wrong cmatch parameter\n");
    return false;
  }
  relative_ = par_.cmatch != kCMatchAbsolute;
  if (par_.gcr) inv_ = par_.gcr->InvOptions();
  double sc[3], dc[3];
  src_->ConnectionWhite(sc);
  dst_->ConnectionWhite(dc);
  for (int i = 0; i < 3; ++i) conn_[i] = dc[i];
  if (!src_->WhitePoint(srcWhite_)) src_->ConnectionWhite(srcWhite_);
  if (!dst_->WhitePoint(dstWhite_)) dst_->ConnectionWhite(dstWhite_);
  if (AsICC(src_)) src_->ConnectionWhite(srcWhite_);  // its tables are media-relative already
  if (AsICC(dst_)) dst_->ConnectionWhite(dstWhite_);
  if (!par_.refinementFile.empty()) {
    refinement_ = TProcLinkRefinementFactory::Load(coltrfrmFolders, par_.refinementFile);
    if (!refinement_) {
      KM_WARNING("Profile refinement ignored - failed to load the refinement file.");
    }
  }
  if (dst_->HasDeviceValues() && !AsICC(dst_)) {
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
  }
  if (par_.cleanPrimaries || par_.cleanSecondaries) {
    if (src_->Channels() == dst_->Channels() && src_->HasDeviceValues() && dst_->HasDeviceValues())
      post_.push_back(std::make_shared<TProcLinkCleanColors>(dst_->Channels(), par_.cleanPrimaries != 0,
                                                             par_.cleanSecondaries != 0));
  }
  // Black mapping: the source's black lands on the destination's.
  bpc_ = (par_.kmap != 0 || par_.bpc != 0) && relative_ && src_->HasDeviceValues() && dst_->HasDeviceValues();
  if (bpc_) {
    bpc_ = false;
    const auto sb = DarkestValues(*src_), db = DarkestValues(*dst_);
    double dxyz[3];
    if (!SourceToConnection(sb.data(), srcBlack_)) return false;
    if (const TProcICCDev* icc = AsICC(dst_)) {
      if (!icc->ToXYZIntent(db.data(), dxyz, iccIntent_)) return false;
    } else {
      if (!dst_->ToXYZ(db.data(), dxyz)) return false;
      if (relative_) Bradford(dxyz, dstWhite_, dc, dxyz);
    }
    for (int i = 0; i < 3; ++i) dstBlack_[i] = dxyz[i];
    bpc_ = true;
  }
  // Evaluation methods are built on first use: build them now so that
  // conversions never change the processes.
  std::vector<double> probe(static_cast<std::size_t>(std::max(src_->Channels(), 3)), 0.5), out(static_cast<std::size_t>(std::max(dst_->Channels(), 3)));
  if (src_->Type() == "lab" || src_->Type() == "lab_wp") probe[1] = probe[2] = 0.0, probe[0] = 50.0;
  double g = 0;
  return ConvertDirect(probe.data(), out.data(), g);
}

bool TProcLink::SourceToConnection(const double* in, double xyz[3]) const {
  double sc[3];
  src_->ConnectionWhite(sc);
  if (const TProcICCDev* icc = AsICC(src_)) {
    if (!icc->ToXYZIntent(in, xyz, iccIntent_)) return false;
  } else {
    if (!src_->ToXYZ(in, xyz)) return false;
    if (relative_ && !SameWhite(srcWhite_, sc)) Bradford(xyz, srcWhite_, sc, xyz);
  }
  if (!SameWhite(sc, conn_)) Bradford(xyz, sc, conn_, xyz);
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
  if (const TProcICCDev* icc = AsICC(dst_)) {
    if (par_.useB2A) return icc->FromXYZIntent(xyz, out, gamut, iccIntent_);
    return icc->FromXYZInverted(xyz, out, gamut, inv_);
  }
  if (relative_ && dst_->HasDeviceValues() && !SameWhite(dstWhite_, conn_)) Bradford(xyz, conn_, dstWhite_, xyz);
  if (!dst_->FromXYZ(xyz, out, gamut, inv_)) return false;
  if (gamutMap_ && gamut < -0.5 && !gamutMap_->Map(xyz, gamut, out, gamut, inv_)) return false;
  return true;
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
      const TProcICCDev* icc = AsICC(dst_);
      for (int it = 0; it < 30; ++it) {
        const double mid = 0.5 * (lo + hi);
        v[static_cast<std::size_t>(dst_->KInk())] = mid;
        if (!(icc ? icc->ToXYZIntent(v.data(), t, iccIntent_) : dst_->ToXYZ(v.data(), t))) return false;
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

// --- tables

std::size_t TProcLinkRep::NodeCount() const {
  std::size_t n = 1;
  for (int i = 0; i < inputs; ++i) n *= static_cast<std::size_t>(grid);
  return n;
}

bool TProcLinkRep::Valid() const {
  if (inputs < 1 || inputs > 15 || outputs < 1 || outputs > 64 || grid < 2 || grid > 256) return false;
  double nodes_d = std::pow(static_cast<double>(grid), inputs);
  if (nodes_d > 64e6) return false;
  if (inLo.size() != static_cast<std::size_t>(inputs) || inHi.size() != static_cast<std::size_t>(inputs)) return false;
  for (int i = 0; i < inputs; ++i)
    if (!(inHi[static_cast<std::size_t>(i)] > inLo[static_cast<std::size_t>(i)])) return false;
  return nodes.size() == NodeCount() * static_cast<std::size_t>(outputs);
}

TProcLinkTableWrapper::TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep> rep) : rep_(std::move(rep)) {
  stride_.assign(static_cast<std::size_t>(rep_->inputs), 0);
  std::size_t s = static_cast<std::size_t>(rep_->outputs);
  for (int i = rep_->inputs - 1; i >= 0; --i) {
    stride_[static_cast<std::size_t>(i)] = s;
    s *= static_cast<std::size_t>(rep_->grid);
  }
}

namespace {
inline void Locate(double v, double lo, double hi, int g, int& idx, double& frac) {
  double x = (v - lo) / (hi - lo) * (g - 1);
  if (!(x > 0)) x = 0;  // NaN lands on the first node
  if (x >= g - 1) {
    idx = g - 2;
    frac = 1.0;
    return;
  }
  idx = static_cast<int>(x);
  frac = x - idx;
}
}  // namespace

void TProcLinkTableWrapper::Eval3(const double* in, double* out) const {
  const TProcLinkRep& r = *rep_;
  int i0, i1, i2;
  double rx, ry, rz;
  Locate(in[0], r.inLo[0], r.inHi[0], r.grid, i0, rx);
  Locate(in[1], r.inLo[1], r.inHi[1], r.grid, i1, ry);
  Locate(in[2], r.inLo[2], r.inHi[2], r.grid, i2, rz);
  const std::size_t sx = stride_[0], sy = stride_[1], sz = stride_[2];
  const float* c0 = r.nodes.data() + i0 * sx + i1 * sy + i2 * sz;
  const float *c1, *c2;
  double t1, t2, t3;
  // The tetrahedron of the cube cell that holds the point.
  if (rx >= ry) {
    if (ry >= rz) {
      c1 = c0 + sx, c2 = c0 + sx + sy, t1 = rx, t2 = ry, t3 = rz;
    } else if (rx >= rz) {
      c1 = c0 + sx, c2 = c0 + sx + sz, t1 = rx, t2 = rz, t3 = ry;
    } else {
      c1 = c0 + sz, c2 = c0 + sx + sz, t1 = rz, t2 = rx, t3 = ry;
    }
  } else {
    if (rx >= rz) {
      c1 = c0 + sy, c2 = c0 + sx + sy, t1 = ry, t2 = rx, t3 = rz;
    } else if (ry >= rz) {
      c1 = c0 + sy, c2 = c0 + sy + sz, t1 = ry, t2 = rz, t3 = rx;
    } else {
      c1 = c0 + sz, c2 = c0 + sy + sz, t1 = rz, t2 = ry, t3 = rx;
    }
  }
  const float* c3 = c0 + sx + sy + sz;
  for (int o = 0; o < r.outputs; ++o)
    out[o] = c0[o] + t1 * (c1[o] - c0[o]) + t2 * (c2[o] - c1[o]) + t3 * (c3[o] - c2[o]);
}

void TProcLinkTableWrapper::Eval4(const double* in, double* out) const {
  const TProcLinkRep& r = *rep_;
  int k;
  double rk;
  Locate(in[0], r.inLo[0], r.inHi[0], r.grid, k, rk);
  int i0, i1, i2;
  double rx, ry, rz;
  Locate(in[1], r.inLo[1], r.inHi[1], r.grid, i0, rx);
  Locate(in[2], r.inLo[2], r.inHi[2], r.grid, i1, ry);
  Locate(in[3], r.inLo[3], r.inHi[3], r.grid, i2, rz);
  const std::size_t sx = stride_[1], sy = stride_[2], sz = stride_[3];
  std::size_t o1, o2;
  double t1, t2, t3;
  if (rx >= ry) {
    if (ry >= rz) o1 = sx, o2 = sx + sy, t1 = rx, t2 = ry, t3 = rz;
    else if (rx >= rz) o1 = sx, o2 = sx + sz, t1 = rx, t2 = rz, t3 = ry;
    else o1 = sz, o2 = sx + sz, t1 = rz, t2 = rx, t3 = ry;
  } else {
    if (rx >= rz) o1 = sy, o2 = sx + sy, t1 = ry, t2 = rx, t3 = rz;
    else if (ry >= rz) o1 = sy, o2 = sy + sz, t1 = ry, t2 = rz, t3 = rx;
    else o1 = sz, o2 = sy + sz, t1 = rz, t2 = ry, t3 = rx;
  }
  const std::size_t o3 = sx + sy + sz;
  const float* a = r.nodes.data() + k * stride_[0] + i0 * sx + i1 * sy + i2 * sz;
  const float* b = a + stride_[0];
  for (int o = 0; o < r.outputs; ++o) {
    const double va = a[o] + t1 * (a[o1 + o] - a[o]) + t2 * (a[o2 + o] - a[o1 + o]) + t3 * (a[o3 + o] - a[o2 + o]);
    const double vb = b[o] + t1 * (b[o1 + o] - b[o]) + t2 * (b[o2 + o] - b[o1 + o]) + t3 * (b[o3 + o] - b[o2 + o]);
    out[o] = va + rk * (vb - va);
  }
}

void TProcLinkTableWrapper::EvalN(const double* in, double* out) const {
  const TProcLinkRep& r = *rep_;
  const int n = r.inputs;
  int idx[16];
  double fr[16];
  for (int i = 0; i < n; ++i)
    Locate(in[i], r.inLo[static_cast<std::size_t>(i)], r.inHi[static_cast<std::size_t>(i)], r.grid, idx[i], fr[i]);
  std::size_t base = 0;
  for (int i = 0; i < n; ++i) base += static_cast<std::size_t>(idx[i]) * stride_[static_cast<std::size_t>(i)];
  for (int o = 0; o < r.outputs; ++o) out[o] = 0.0;
  for (unsigned corner = 0; corner < (1u << n); ++corner) {
    double w = 1.0;
    std::size_t off = base;
    for (int i = 0; i < n; ++i) {
      if (corner & (1u << i)) {
        w *= fr[i];
        off += stride_[static_cast<std::size_t>(i)];
      } else {
        w *= 1.0 - fr[i];
      }
    }
    if (w == 0.0) continue;
    for (int o = 0; o < r.outputs; ++o) out[o] += w * r.nodes[off + static_cast<std::size_t>(o)];
  }
}

void TProcLinkTableWrapper::Eval(const double* in, double* out) const {
  if (rep_->inputs == 3) Eval3(in, out);
  else if (rep_->inputs == 4) Eval4(in, out);
  else EvalN(in, out);
}

void TProcLinkTableWrapper::EvalMany(const double* in, double* out, std::size_t n) const {
  const auto ni = static_cast<std::size_t>(rep_->inputs), no = static_cast<std::size_t>(rep_->outputs);
  for (std::size_t i = 0; i < n; ++i) Eval(in + i * ni, out + i * no);
}

// --- computed links

bool TProcLinkPl::Compute(const std::string& preset) {
  int g = PresetGridPoints(preset);
  if (g == 0) {
    KM_ERROR("TProcLinkPl::Compute: unknown table resolution %s", preset.c_str());
    return false;
  }
  if (!src_->HasDeviceValues()) return true;  // connection-space sources convert directly
  const int n = src_->Channels(), no = dst_->Channels();
  if (n < 1 || n > 15 || no < 1 || no > 63) {
    KM_ERROR("TProcLinkPl::Compute: unsupported channel counts %d -> %d", n, no);
    return false;
  }
  // Many inputs: fewer grid points, so that the table stays near 2 million nodes.
  while (g > 2 && std::pow(static_cast<double>(g), n) > 2e6) --g;
  auto rep = std::make_shared<TProcLinkRep>();
  rep->inputs = n;
  rep->outputs = no + 1;  // the last output is the gamut distance
  rep->grid = g;
  rep->inLo.assign(static_cast<std::size_t>(n), 0.0);
  rep->inHi.assign(static_cast<std::size_t>(n), 1.0);
  try {
    rep->nodes.resize(rep->NodeCount() * static_cast<std::size_t>(rep->outputs));
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcLinkPl::Compute: No memory");
    return false;
  }
  std::vector<int> idx(static_cast<std::size_t>(n), 0);
  std::vector<double> in(static_cast<std::size_t>(n)), out(static_cast<std::size_t>(no));
  const std::size_t count = rep->NodeCount();
  for (std::size_t node = 0; node < count; ++node) {
    for (int i = 0; i < n; ++i) in[static_cast<std::size_t>(i)] = idx[static_cast<std::size_t>(i)] / double(g - 1);
    double gamut = 0;
    if (!ConvertDirect(in.data(), out.data(), gamut)) return false;
    float* dstNode = rep->nodes.data() + node * static_cast<std::size_t>(rep->outputs);
    for (int o = 0; o < no; ++o) dstNode[o] = static_cast<float>(out[static_cast<std::size_t>(o)]);
    dstNode[no] = static_cast<float>(gamut);
    for (int i = n - 1; i >= 0; --i) {
      if (++idx[static_cast<std::size_t>(i)] < g) break;
      idx[static_cast<std::size_t>(i)] = 0;
    }
  }
  rep->nodes.shrink_to_fit();
  SetTable(rep);
  return true;
}

void TProcLinkPl::SetTable(std::shared_ptr<const TProcLinkRep> rep) {
  rep_ = std::move(rep);
  table_ = rep_ ? std::make_unique<TProcLinkTableWrapper>(rep_) : nullptr;
}

bool TProcLinkPl::Convert(const double* in, double* out, double* gamut) const {
  if (!table_) return TProcLink::Convert(in, out, gamut);
  double buf[65];
  table_->Eval(in, buf);
  const int no = rep_->outputs - 1;
  const bool device = dst_->HasDeviceValues();
  for (int o = 0; o < no; ++o) out[o] = device ? std::clamp(buf[o], 0.0, 1.0) : buf[o];
  if (gamut) *gamut = buf[no];
  return true;
}

bool TProcLinkPl::ConvertMany(const double* in, double* out, std::size_t n, double* gamut) const {
  if (!table_) return TProcLink::ConvertMany(in, out, n, gamut);
  const auto ni = static_cast<std::size_t>(rep_->inputs), no = static_cast<std::size_t>(rep_->outputs - 1);
  const bool device = dst_->HasDeviceValues();
  double buf[65];
  for (std::size_t i = 0; i < n; ++i) {
    table_->Eval(in + i * ni, buf);
    double* o = out + i * no;
    for (std::size_t c = 0; c < no; ++c) o[c] = device ? std::clamp(buf[c], 0.0, 1.0) : buf[c];
    if (gamut) gamut[i] = buf[no];
  }
  return true;
}

// --- files

namespace {

std::uint32_t Fnv1a(std::string_view s) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

void PutIntField(std::string& out, const char* key, std::int32_t v, const char* term) {
  PutToken(out, key);
  PutInt(out, v);
  out.push_back(' ');
  PutToken(out, term);
}
void PutStrField(std::string& out, const char* key, std::string_view v, const char* term) {
  PutToken(out, key);
  PutLStr(out, v);
  out.push_back(' ');
  PutToken(out, term);
}
bool GetField(TStreamReader& r, const char* key, std::string& key_out) {
  return r.Token(key_out) && key_out == key;
}
bool GetIntField(TStreamReader& r, const char* key, std::int32_t& v, const char* term) {
  std::string k;
  return GetField(r, key, k) && r.Int(v) && r.End(term);
}
bool GetStrField(TStreamReader& r, const char* key, std::string& v, const char* term) {
  std::string k;
  return GetField(r, key, k) && r.LStr(v) && r.End(term);
}

}  // namespace

// A table as bytes: sizes, input ranges, float nodes, checksum over all of it.
std::string RepToBlob(const TProcLinkRep& rep) {
  std::string b;
  PutInt(b, rep.inputs);
  PutInt(b, rep.outputs);
  PutInt(b, rep.grid);
  for (int i = 0; i < rep.inputs; ++i) {
    const double lh[2] = {rep.inLo[static_cast<std::size_t>(i)], rep.inHi[static_cast<std::size_t>(i)]};
    b.append(reinterpret_cast<const char*>(lh), sizeof lh);
  }
  b.append(reinterpret_cast<const char*>(rep.nodes.data()), rep.nodes.size() * sizeof(float));
  PutInt(b, static_cast<std::int32_t>(Fnv1a(b)));
  return b;
}

std::shared_ptr<TProcLinkRep> BlobToRep(std::string_view b) {
  if (b.size() < 16) return nullptr;
  TStreamReader r(b);
  std::int32_t sum = 0;
  TStreamReader tail(b.substr(b.size() - 4));
  if (!tail.Int(sum) || static_cast<std::uint32_t>(sum) != Fnv1a(b.substr(0, b.size() - 4))) return nullptr;
  auto rep = std::make_shared<TProcLinkRep>();
  std::int32_t in = 0, out = 0, grid = 0;
  if (!r.Int(in) || !r.Int(out) || !r.Int(grid)) return nullptr;
  rep->inputs = in, rep->outputs = out, rep->grid = grid;
  if (in < 1 || in > 15 || out < 1 || out > 64 || grid < 2 || grid > 256) return nullptr;
  if (std::pow(static_cast<double>(grid), in) > 64e6) return nullptr;
  std::size_t pos = 12;
  const std::size_t rangeBytes = static_cast<std::size_t>(in) * 2 * sizeof(double);
  const std::size_t nodeBytes = rep->NodeCount() * static_cast<std::size_t>(out) * sizeof(float);
  if (b.size() != pos + rangeBytes + nodeBytes + 4) return nullptr;
  for (int i = 0; i < in; ++i) {
    double lh[2];
    std::memcpy(lh, b.data() + pos, sizeof lh);
    pos += sizeof lh;
    rep->inLo.push_back(lh[0]);
    rep->inHi.push_back(lh[1]);
  }
  rep->nodes.resize(rep->NodeCount() * static_cast<std::size_t>(out));
  std::memcpy(rep->nodes.data(), b.data() + pos, nodeBytes);
  for (float f : rep->nodes)
    if (!std::isfinite(f)) return nullptr;
  if (!rep->Valid()) return nullptr;
  return rep;
}

std::string TProcLinkPl::Serialize() const {
  std::string s = "{";
  const char* t = "@ENDPLFIELD";
  PutIntField(s, "version", 1, t);
  PutStrField(s, "src", src_->Name(), t);
  PutStrField(s, "dst", dst_->Name(), t);
  PutStrField(s, "table", rep_ ? RepToBlob(*rep_) : std::string(), t);
  s += "}";
  return s;
}

bool TProcLinkPl::Load(const std::string& bytes, const std::string& name) {
  TStreamReader r(bytes);
  const char* t = "@ENDPLFIELD";
  std::int32_t version = 0;
  std::string src, dst, blob;
  if (!r.Expect('{') || !GetIntField(r, "version", version, t) || version != 1 || !GetStrField(r, "src", src, t) ||
      !GetStrField(r, "dst", dst, t) || !GetStrField(r, "table", blob, t) || !r.Expect('}') || !r.AtEnd()) {
    KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  if (src != src_->Name() || dst != dst_->Name()) {
    KM_ERROR("TProcLinkPl::Load: %s links %s to %s, not %s to %s", name.c_str(), src.c_str(), dst.c_str(),
             src_->Name().c_str(), dst_->Name().c_str());
    return false;
  }
  if (blob.empty()) {
    SetTable(nullptr);
    return !src_->HasDeviceValues();
  }
  auto rep = BlobToRep(blob);
  if (!rep || rep->inputs != src_->Channels() || rep->outputs != dst_->Channels() + 1) {
    KM_ERROR("TProcLinkPl::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  SetTable(rep);
  return true;
}

std::string TProcLinkUnified::SerializeUDL() const {
  std::string s = "{";
  const char* t = "@ENDUDLFIELD";
  PutIntField(s, "version", 1, t);
  PutStrField(s, "src", src_->Name(), t);
  PutStrField(s, "dst", dst_->Name(), t);
  PutStrField(s, "kstart", km::Format("%5.3lf", par_.udlKStart), t);
  PutStrField(s, "kend", km::Format("%5.3lf", par_.udlKEnd), t);
  PutStrField(s, "maxk", km::Format("%5.3lf", par_.udlMaxK), t);
  PutIntField(s, "multichannel", par_.udlMultichannel, t);
  PutStrField(s, "table", rep_ ? RepToBlob(*rep_) : std::string(), t);
  s += "}";
  return s;
}

bool TProcLinkUnified::LoadUDL(const std::string& bytes, const std::string& name) {
  TStreamReader r(bytes);
  const char* t = "@ENDUDLFIELD";
  std::int32_t version = 0, multi = 0;
  std::string src, dst, ks, ke, mk, blob;
  if (!r.Expect('{') || !GetIntField(r, "version", version, t) || version != 1 || !GetStrField(r, "src", src, t) ||
      !GetStrField(r, "dst", dst, t) || !GetStrField(r, "kstart", ks, t) || !GetStrField(r, "kend", ke, t) ||
      !GetStrField(r, "maxk", mk, t) || !GetIntField(r, "multichannel", multi, t) ||
      !GetStrField(r, "table", blob, t) || !r.Expect('}') || !r.AtEnd()) {
    KM_ERROR("TProcLinkUnified::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  auto rep = BlobToRep(blob);
  if (src != src_->Name() || dst != dst_->Name() || !rep || rep->inputs != src_->Channels() ||
      rep->outputs != dst_->Channels() + 1) {
    KM_ERROR("TProcLinkUnified::Load: %s: Invalid file format", name.c_str());
    return false;
  }
  SetTable(rep);
  return true;
}

std::string TMCDLFile::Serialize() const {
  std::string s = "{";
  const char* t = "@ENDMCDLFIELD";
  PutIntField(s, "version", version, t);
  PutStrField(s, "name", name, t);
  PutStrField(s, "resolution", resolution, t);
  PutStrField(s, "table", table ? RepToBlob(*table) : std::string(), t);
  PutStrField(s, "highresolution", highResolution, t);
  PutStrField(s, "lowresolution", lowResolution, t);
  std::string maps;
  for (std::size_t i = 0; i < inkMaps.size(); ++i) {
    if (i) maps += ';';
    for (std::size_t j = 0; j < inkMaps[i].size(); ++j) maps += (j ? " " : "") + std::to_string(inkMaps[i][j]);
  }
  PutStrField(s, "inkmaps", maps, t);
  std::string low;
  PutInt(low, static_cast<std::int32_t>(lowResTables.size()));
  for (const auto& l : lowResTables) PutLStr(low, l ? RepToBlob(*l) : std::string());
  PutStrField(s, "lowrestables", low, t);
  PutStrField(s, "highrestable", highResTable ? RepToBlob(*highResTable) : std::string(), t);
  PutStrField(s, "privatetag", privateTag, t);
  s += "}";
  return s;
}

bool TMCDLFile::Parse(const std::string& bytes, const std::string& fileName) {
  TStreamReader r(bytes);
  const char* t = "@ENDMCDLFIELD";
  std::int32_t v = 0;
  std::string tab, maps, low, high;
  auto bad = [&]() {
    KM_ERROR("TMCDLFile::Load: %s: Invalid file format", fileName.c_str());
    return false;
  };
  if (!r.Expect('{') || !GetIntField(r, "version", v, t) || v != 1 || !GetStrField(r, "name", name, t) ||
      !GetStrField(r, "resolution", resolution, t) || !GetStrField(r, "table", tab, t) ||
      !GetStrField(r, "highresolution", highResolution, t) || !GetStrField(r, "lowresolution", lowResolution, t) ||
      !GetStrField(r, "inkmaps", maps, t) || !GetStrField(r, "lowrestables", low, t) ||
      !GetStrField(r, "highrestable", high, t) || !GetStrField(r, "privatetag", privateTag, t) || !r.Expect('}') ||
      !r.AtEnd())
    return bad();
  version = v;
  table = tab.empty() ? nullptr : BlobToRep(tab);
  if (!tab.empty() && !table) return bad();
  highResTable = high.empty() ? nullptr : BlobToRep(high);
  if (!high.empty() && !highResTable) return bad();
  inkMaps.clear();
  std::istringstream ms(maps);
  std::string part;
  while (std::getline(ms, part, ';')) {
    std::istringstream ps(part);
    std::vector<int> m;
    int x;
    while (ps >> x) m.push_back(x);
    inkMaps.push_back(std::move(m));
  }
  TStreamReader lr(low);
  std::int32_t n = 0;
  if (!lr.Int(n) || n < 0 || n > 64) return bad();
  lowResTables.clear();
  for (int i = 0; i < n; ++i) {
    std::string b;
    if (!lr.LStr(b)) return bad();
    auto rep = b.empty() ? nullptr : BlobToRep(b);
    if (!b.empty() && !rep) return bad();
    lowResTables.push_back(rep);
  }
  if (!lr.AtEnd()) return bad();
  return true;
}

// --- other links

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
