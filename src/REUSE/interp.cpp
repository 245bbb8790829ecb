#include "REUSE/interp.h"

#include <algorithm>

namespace km {

TGrid TGrid::Of(int inputs, const int* points, int outputs, bool firstFastest) {
  TGrid g;
  if (inputs < 1 || inputs > kMaxGridInputs || outputs < 1 || outputs > kMaxGridOutputs) return g;
  for (int i = 0; i < inputs; ++i)
    if (points[i] < 1) return g;
  g.inputs = inputs;
  g.outputs = outputs;
  std::size_t s = static_cast<std::size_t>(outputs);
  for (int k = 0; k < inputs; ++k) {
    const int i = firstFastest ? k : inputs - 1 - k;
    g.points[i] = points[i];
    g.strides[i] = s;
    s *= static_cast<std::size_t>(points[i]);
  }
  return g;
}

TGrid TGrid::Uniform(int inputs, int points, int outputs, bool firstFastest) {
  int p[kMaxGridInputs];
  for (int i = 0; i < kMaxGridInputs; ++i) p[i] = points;
  return Of(inputs, p, outputs, firstFastest);
}

std::size_t TGrid::Nodes() const {
  if (inputs == 0) return 0;
  std::size_t n = 1;
  for (int i = 0; i < inputs; ++i) n *= static_cast<std::size_t>(points[i]);
  return n;
}

// ---- 16-bit fixed point

namespace {

// 0..65535 times `scale` to 16.16 fixed point, 65535 landing on `scale` exactly.
inline std::uint32_t ToFixed(std::uint32_t v, std::uint32_t scale) {
  const std::uint32_t a = v * scale;
  return a + (a + 0x7fff) / 0xffff;
}

inline std::int64_t Lerp16(std::int64_t a, std::int64_t b, std::uint32_t frac) {
  return a + (((b - a) * frac) >> 16);
}

// The tetrahedron of the cube cell that holds the point: offsets of its
// second and third corners and the weights, largest first.
struct Tetrahedron {
  std::size_t o1, o2, o3;
  std::int64_t t1, t2, t3;
  Tetrahedron(std::size_t sx, std::size_t sy, std::size_t sz, std::uint32_t rx, std::uint32_t ry, std::uint32_t rz)
      : o3(sx + sy + sz) {
    if (rx >= ry) {
      if (ry >= rz) o1 = sx, o2 = sx + sy, t1 = rx, t2 = ry, t3 = rz;
      else if (rx >= rz) o1 = sx, o2 = sx + sz, t1 = rx, t2 = rz, t3 = ry;
      else o1 = sz, o2 = sx + sz, t1 = rz, t2 = rx, t3 = ry;
    } else {
      if (rx >= rz) o1 = sy, o2 = sx + sy, t1 = ry, t2 = rx, t3 = rz;
      else if (ry >= rz) o1 = sy, o2 = sy + sz, t1 = ry, t2 = rz, t3 = rx;
      else o1 = sz, o2 = sy + sz, t1 = rz, t2 = ry, t3 = rx;
    }
  }
  // The value of output `o` at the point, times 65536.
  std::int64_t At(const std::uint16_t* c0, int o) const {
    const std::int64_t v0 = c0[o], v1 = c0[o1 + o], v2 = c0[o2 + o], v3 = c0[o3 + o];
    return (v0 << 16) + t1 * (v1 - v0) + t2 * (v2 - v1) + t3 * (v3 - v2);
  }
};

inline std::uint16_t Round16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>((v + 0x8000) >> 16, 0, 65535));
}

}  // namespace

TGrid16::TGrid16(const TGrid& grid, std::vector<std::uint16_t> nodes) {
  if (grid.Empty() || grid.inputs > kMaxInputs || grid.outputs > kMaxOutputs) return;
  for (int i = 0; i < grid.inputs; ++i)
    if (grid.points[i] > 256) return;
  if (nodes.size() != grid.Nodes() * static_cast<std::size_t>(grid.outputs)) return;
  grid_ = grid;
  nodes_ = std::move(nodes);
}

bool TGrid16::SetInputCurve(int input, std::vector<std::uint16_t> curve) {
  if (input < 0 || input >= grid_.inputs || curve.size() < 2 || curve.size() > 4096) return false;
  curves_[input] = std::move(curve);
  return true;
}

TGrid16::Cell TGrid16::Locate(int input, std::uint16_t v) const {
  std::uint32_t q = v;
  if (const auto& c = curves_[input]; !c.empty()) {
    const std::uint32_t x = ToFixed(v, static_cast<std::uint32_t>(c.size() - 1));
    const std::uint32_t k = x >> 16;
    q = k >= c.size() - 1 ? c.back() : static_cast<std::uint32_t>(Lerp16(c[k], c[k + 1], x & 0xffff));
  }
  const int points = grid_.points[input];
  if (points < 2) return {0, 0, 0};
  const auto last = static_cast<std::uint32_t>(points - 1);
  const std::uint32_t stride = static_cast<std::uint32_t>(grid_.strides[input]);
  const std::uint32_t p = ToFixed(q, last);
  const std::uint32_t k = p >> 16;
  if (k >= last) return {(last - 1) * stride, stride, 0x10000};
  return {k * stride, stride, p & 0xffff};
}

void TGrid16::Eval(const std::uint16_t* in, std::uint16_t* out) const {
  const int n = grid_.inputs, no = grid_.outputs;
  Cell c[kMaxInputs];
  std::size_t base = 0;
  for (int i = 0; i < n; ++i) {
    c[i] = Locate(i, in[i]);
    base += c[i].lo;
  }
  const std::uint16_t* d = nodes_.data() + base;
  if (n >= 3) {
    const Cell &x = c[n - 3], &y = c[n - 2], &z = c[n - 1];
    const Tetrahedron t(x.step, y.step, z.step, x.frac, y.frac, z.frac);
    if (n == 4 && c[0].frac != 0) {
      const std::uint16_t* d1 = d + c[0].step;
      for (int o = 0; o < no; ++o) out[o] = Round16(Lerp16(t.At(d, o), t.At(d1, o), c[0].frac));
    } else {
      for (int o = 0; o < no; ++o) out[o] = Round16(t.At(d, o));
    }
    return;
  }
  for (int o = 0; o < no; ++o) {
    const std::int64_t v0 = d[o];
    if (n == 1) {
      out[o] = Round16((v0 << 16) + (static_cast<std::int64_t>(d[c[0].step + o]) - v0) * c[0].frac);
      continue;
    }
    const std::int64_t a = (v0 << 16) + (static_cast<std::int64_t>(d[c[1].step + o]) - v0) * c[1].frac;
    const std::int64_t b0 = d[c[0].step + o];
    const std::int64_t b = (b0 << 16) + (static_cast<std::int64_t>(d[c[0].step + c[1].step + o]) - b0) * c[1].frac;
    out[o] = Round16(Lerp16(a, b, c[0].frac));
  }
}

void TGrid16::EvalMany(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
  const auto ni = static_cast<std::size_t>(grid_.inputs), no = static_cast<std::size_t>(grid_.outputs);
  for (std::size_t i = 0; i < n; ++i) Eval(in + i * ni, out + i * no);
}

}  // namespace km
