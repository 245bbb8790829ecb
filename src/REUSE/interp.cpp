/*
 * Interpolation in regular grids of nodes with several inputs and outputs. TGrid describes the
 * layout; TGrid16 evaluates 16-bit node tables in 16.16 fixed point, tetrahedrally for three or
 * four inputs and linearly or bilinearly otherwise. TGridBatch copies float nodes padded to four
 * outputs and maps many double samples through them. On x86 the many-sample paths switch to AVX2
 * code when VectorUnit reports it.
 */
#include "REUSE/interp.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace km {

// Strides count values, not nodes: with firstFastest false the last input varies fastest. Example:
// 3 inputs of 17 points and 3 outputs give strides 867, 51, 3 for inputs 0, 1, 2; with
// firstFastest true input 0 gets 3 and input 2 gets 867. Any count out of range returns the
// default grid.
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

// Product of the points per input, e.g. 17 × 17 × 17 = 4913; 0 for the default grid.
std::size_t TGrid::Nodes() const {
  if (inputs == 0) return 0;
  std::size_t n = 1;
  for (int i = 0; i < inputs; ++i) n *= static_cast<std::size_t>(points[i]);
  return n;
}

// ---- 16-bit fixed point

namespace {

// `frac` is a 16-bit fraction: 0x8000 gives the midpoint, a + (b - a) / 2.
inline std::int64_t Lerp16(std::int64_t a, std::int64_t b, std::uint32_t frac) {
  return a + (((b - a) * frac) >> 16);
}

// The value of output `o` of the tetrahedron `t` at `c0`, in 16.16 fixed
// point. The weights make a convex combination of the corners, so the value
// lies in 0..65535 * 65536 and unsigned arithmetic modulo 2^32 gives it
// exactly.
inline std::uint32_t At16(const TTetraCorners<std::uint32_t>& t, const std::uint16_t* c0, int o) {
  const std::uint32_t v0 = c0[o], v1 = c0[t.o1 + o], v2 = c0[t.o2 + o], v3 = c0[t.o3 + o];
  return (v0 << 16) + t.t1 * (v1 - v0) + t.t2 * (v2 - v1) + t.t3 * (v3 - v2);
}

// Adds one half (0x8000) before dropping the 16 fraction bits, so 0x12348000 rounds up to 0x1235;
// results outside 0..65535 are clamped.
inline std::uint16_t Round16(std::int64_t v) {
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>((v + 0x8000) >> 16, 0, 65535));
}

}  // namespace

TGrid16::TGrid16(const TGrid& grid, std::vector<std::uint16_t> nodes) {
  if (grid.Empty() || grid.inputs > kMaxInputs || grid.outputs > kMaxOutputs) return;
  for (int i = 0; i < grid.inputs; ++i)
    if (grid.points[i] > 256) return;
  // One value per node and output, e.g. 4913 nodes × 3 outputs = 14739.
  if (nodes.size() != grid.Nodes() * static_cast<std::size_t>(grid.outputs)) return;
  grid_ = grid;
  nodes_ = std::move(nodes);
  nodes_.resize(nodes_.size() + 3);  // the vector unit reads four values at the last node's first
  for (int i = 0; i < grid.inputs; ++i) {
    last_[i] = static_cast<std::uint32_t>(grid.points[i] - 1);
    // For an input with a single point the step is 0, so the neighbour read along it stays at the
    // same node; lastCell_ is then 0 as well.
    lastCell_[i] = last_[i] > 0 ? last_[i] - 1 : 0;
    stride_[i] = static_cast<std::uint32_t>(grid.strides[i]);
    step_[i] = last_[i] > 0 ? stride_[i] : 0;
  }
}

bool TGrid16::SetInputCurve(int input, std::vector<std::uint16_t> curve) {
  if (input < 0 || input >= grid_.inputs || curve.size() < 2 || curve.size() > 4096) return false;
  curves_[input] = std::move(curve);
  return true;
}

std::uint32_t TGrid16::Linearise(int input, std::uint16_t v) const {
  const auto& c = curves_[input];
  const std::uint32_t x = ToFixed(v, static_cast<std::uint32_t>(c.size() - 1));
  // x is a 16.16 position along the curve: k picks the segment, its low 16 bits the weight between
  // c[k] and c[k + 1]; at or past the last entry the last value is answered.
  const std::uint32_t k = x >> 16;
  return k >= c.size() - 1 ? c.back() : static_cast<std::uint32_t>(Lerp16(c[k], c[k + 1], x & 0xffff));
}

void TGrid16::Eval(const std::uint16_t* in, std::uint16_t* out) const {
  const int n = grid_.inputs, no = grid_.outputs;
  // Three and four inputs go through the tetrahedral code for one sample; the rest interpolates
  // along input 0 only, or bilinearly across inputs 0 and 1.
  if (n == 3) return EvalTetra<3, 0>(in, out, 1);
  if (n == 4) return EvalTetra<4, 0>(in, out, 1);
  Cell c[kMaxInputs];
  std::size_t base = 0;
  for (int i = 0; i < n; ++i) {
    c[i] = Locate(i, in[i]);
    base += c[i].lo;
  }
  const std::uint16_t* d = nodes_.data() + base;
  for (int o = 0; o < no; ++o) {
    const std::int64_t v0 = d[o];
    if (n == 1) {
      out[o] = Round16((v0 << 16) + (static_cast<std::int64_t>(d[c[0].step + o]) - v0) * c[0].frac);
      continue;
    }
    // a and b run along input 1 at the low and high side of input 0, both in 16.16; Lerp16 then
    // blends them by input 0's fraction.
    const std::int64_t a = (v0 << 16) + (static_cast<std::int64_t>(d[c[1].step + o]) - v0) * c[1].frac;
    const std::int64_t b0 = d[c[0].step + o];
    const std::int64_t b = (b0 << 16) + (static_cast<std::int64_t>(d[c[0].step + c[1].step + o]) - b0) * c[1].frac;
    out[o] = Round16(Lerp16(a, b, c[0].frac));
  }
}

template <int NI, int NO>
void TGrid16::EvalTetra(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
  // NO of 0 takes the output count at run time; 3 and 4 are fixed so the output loop can unroll.
  const int no = NO > 0 ? NO : grid_.outputs;
  const std::uint16_t* nodes = nodes_.data();
  for (std::size_t s = 0; s < n; ++s, in += NI, out += no) {
    Cell c[NI];
    std::size_t base = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NI; ++i) {
      c[i] = Locate(i, in[i]);
      base += c[i].lo;
    }
    // The last three inputs span the tetrahedral cell; a fourth input, if any, is input 0.
    const Cell &x = c[NI - 3], &y = c[NI - 2], &z = c[NI - 1];
    const TTetraCorners<std::uint32_t> t(x.step, y.step, z.step, x.frac, y.frac, z.frac);
    const std::uint16_t* d = nodes + base;
#pragma GCC unroll 16
    for (int o = 0; o < no; ++o) {
      std::uint32_t v = At16(t, d, o);
      // Four inputs: linear in the first between two tetrahedral cells.
      if constexpr (NI == 4) v = static_cast<std::uint32_t>(Lerp16(v, At16(t, d + c[0].step, o), c[0].frac));
      // No clamp is needed: the largest value, 65535 × 65536 + 0x8000 = 0xFFFF8000, still fits and
      // rounds to 65535.
      out[o] = static_cast<std::uint16_t>((v + 0x8000) >> 16);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Marks that the AVX2 paths below exist; elsewhere VectorUnit answers false and the scalar paths
// run.
#define KM_VECTOR_UNIT 1

namespace {

// Four doubles or four 64-bit integers in one AVX register, four 32-bit
// integers in one SSE register.
using V4d = double __attribute__((vector_size(32)));
using V4u = std::uint32_t __attribute__((vector_size(16)));
using V4q = std::int64_t __attribute__((vector_size(32)));

// Compiles single functions for AVX2 while the rest of the file keeps the base instruction set, so
// these may run only after VectorUnit reported AVX2.
#define KM_AVX2 __attribute__((target("avx2")))

// Reads four floats and widens them to doubles, so each node must hold a multiple of four values;
// TGridBatch pads them.
KM_AVX2 inline V4d Load4(const float* p) {
  return reinterpret_cast<V4d>(_mm256_cvtps_pd(_mm_loadu_ps(p)));
}

// TTetrahedron::At for four outputs at once, in the same order of operations.
KM_AVX2 inline V4d Tetra4(const float* c0, const TTetraCorners<double>& t) {
  const V4d v0 = Load4(c0), v1 = Load4(c0 + t.o1), v2 = Load4(c0 + t.o2), v3 = Load4(c0 + t.o3);
  return v0 + t.t1 * (v1 - v0) + t.t2 * (v2 - v1) + t.t3 * (v3 - v2);
}

// Interpolate's tetrahedral case for NI inputs and NO outputs (0: any
// number), the nodes padded to vectors of four.
template <int NI, int NO>
KM_AVX2 void BatchTetra(const TGrid& g, const float* nodes, int outputs, const double* lo, const double* scale,
                        const double* in, double* out, std::size_t n, bool clampUnit) {
  const int no = NO > 0 ? NO : outputs;
  const V4d zero = {0, 0, 0, 0}, one = {1, 1, 1, 1};
  for (std::size_t s = 0; s < n; ++s, in += NI, out += no) {
    TGridCell c[NI];
    std::size_t base = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NI; ++i) {
      c[i] = LocateCell((in[i] - lo[i]) * scale[i], g.points[i], g.strides[i]);
      base += c[i].lo;
    }
    const TGridCell &x = c[NI - 3], &y = c[NI - 2], &z = c[NI - 1];
    const TTetraCorners<double> t(x.step, y.step, z.step, x.frac, y.frac, z.frac);
    const float* d = nodes + base;
    for (int o = 0; o < no; o += 4, d += 4) {
      V4d v = Tetra4(d, t);
      if constexpr (NI == 4)
        if (c[0].frac != 0.0) v = v + c[0].frac * (Tetra4(d + c[0].step, t) - v);
      if (clampUnit) {
        // Lane-wise selects: each lane below 0 becomes 0, each above 1 becomes 1.
        v = v < zero ? zero : v;
        v = one < v ? one : v;
      }
      // Only the real outputs are stored; with 3 outputs the fourth, padding lane is dropped.
      std::memcpy(out + o, &v, sizeof(double) * static_cast<std::size_t>(no - o < 4 ? no - o : 4));
    }
  }
}

KM_AVX2 void BatchAvx2(const TGrid& g, const float* nodes, int outputs, const double* lo, const double* scale,
                       const double* in, double* out, std::size_t n, bool clampUnit) {
  auto* f = g.inputs == 3 ? (outputs == 3 ? BatchTetra<3, 3> : outputs == 4 ? BatchTetra<3, 4> : BatchTetra<3, 0>)
                          : (outputs == 3 ? BatchTetra<4, 3> : outputs == 4 ? BatchTetra<4, 4> : BatchTetra<4, 0>);
  f(g, nodes, outputs, lo, scale, in, out, n, clampUnit);
}

KM_AVX2 inline V4u Load4(const std::uint16_t* p) {
  // Reads four 16-bit values (64 bits) and zero-extends them to 32-bit lanes; this over-read is
  // what the three padding values of TGrid16 cover.
  return reinterpret_cast<V4u>(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// At16 for four outputs at once.
KM_AVX2 inline V4u Tetra4(const std::uint16_t* c0, const TTetraCorners<std::uint32_t>& t) {
  const V4u v0 = Load4(c0), v1 = Load4(c0 + t.o1), v2 = Load4(c0 + t.o2), v3 = Load4(c0 + t.o3);
  return (v0 << 16) + t.t1 * (v1 - v0) + t.t2 * (v2 - v1) + t.t3 * (v3 - v2);
}

// TGrid16::EvalTetra four outputs at a time, in the same integer operations.
template <int NI, int NO>
KM_AVX2 void Tetra16(const TGrid16& g, const std::uint16_t* nodes, int outputs, const std::uint16_t* in,
                     std::uint16_t* out, std::size_t n) {
  const int no = NO > 0 ? NO : outputs;
  for (std::size_t s = 0; s < n; ++s, in += NI, out += no) {
    TGrid16::Cell c[NI];
    std::size_t base = 0;
#pragma GCC unroll 4
    for (int i = 0; i < NI; ++i) {
      c[i] = g.Locate(i, in[i]);
      base += c[i].lo;
    }
    const TGrid16::Cell &x = c[NI - 3], &y = c[NI - 2], &z = c[NI - 1];
    const TTetraCorners<std::uint32_t> t(x.step, y.step, z.step, x.frac, y.frac, z.frac);
    const std::uint16_t* d = nodes + base;
    // When outputs are not a multiple of four, the extra lanes read the next node's values or the
    // padding and are never stored.
    for (int o = 0; o < no; o += 4, d += 4) {
      V4u v = Tetra4(d, t);
      if constexpr (NI == 4) {
        // The 4-input blend widens to 64-bit lanes: a difference of up to 65535 × 65536 times a
        // 16-bit fraction would overflow 32 bits.
        const V4q lo = __builtin_convertvector(v, V4q), hi = __builtin_convertvector(Tetra4(d + c[0].step, t), V4q);
        v = __builtin_convertvector(lo + (((hi - lo) * static_cast<std::int64_t>(c[0].frac)) >> 16), V4u);
      }
      // Rounded values lie in 0..65535: packing them saturates nothing.
      const __m128i r = reinterpret_cast<__m128i>((v + 0x8000) >> 16);
      const __m128i w = _mm_packus_epi32(r, r);
      std::memcpy(out + o, &w, sizeof(std::uint16_t) * static_cast<std::size_t>(no - o < 4 ? no - o : 4));
    }
  }
}

KM_AVX2 void Tetra16Avx2(const TGrid16& g, const std::uint16_t* nodes, const std::uint16_t* in, std::uint16_t* out,
                         std::size_t n) {
  const int no = g.Grid().outputs;
  auto* f = g.Grid().inputs == 3 ? (no == 3 ? Tetra16<3, 3> : no == 4 ? Tetra16<3, 4> : Tetra16<3, 0>)
                                 : (no == 3 ? Tetra16<4, 3> : no == 4 ? Tetra16<4, 4> : Tetra16<4, 0>);
  f(g, nodes, no, in, out, n);
}

}  // namespace
#endif

bool VectorUnit() {
#ifdef KM_VECTOR_UNIT
  // Probed once; the static's initialisation is thread-safe, and __builtin_cpu_init fills the CPU
  // data before __builtin_cpu_supports is asked.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2;
#else
  return false;
#endif
}

void TGrid16::EvalMany(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
#ifdef KM_VECTOR_UNIT
  // Only the tetrahedral shapes have a vector path; other input counts stay scalar.
  if ((grid_.inputs == 3 || grid_.inputs == 4) && VectorUnit()) return Tetra16Avx2(*this, nodes_.data(), in, out, n);
#endif
  EvalManyScalar(in, out, n);
}

void TGrid16::EvalManyScalar(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const {
  const int ni = grid_.inputs, no = grid_.outputs;
  if (ni == 3 && no == 3) return EvalTetra<3, 3>(in, out, n);
  if (ni == 3 && no == 4) return EvalTetra<3, 4>(in, out, n);
  if (ni == 3) return EvalTetra<3, 0>(in, out, n);
  if (ni == 4 && no == 3) return EvalTetra<4, 3>(in, out, n);
  if (ni == 4 && no == 4) return EvalTetra<4, 4>(in, out, n);
  if (ni == 4) return EvalTetra<4, 0>(in, out, n);
  // Any other input count goes sample by sample, advancing by ni inputs and no outputs.
  for (std::size_t i = 0; i < n; ++i) Eval(in + i * static_cast<std::size_t>(ni), out + i * static_cast<std::size_t>(no));
}

// ---- float grids for many samples

TGridBatch::TGridBatch(const TGrid& grid, const float* nodes, int outputs, const double* lo, const double* scale) {
  if (grid.Empty() || (grid.inputs != 3 && grid.inputs != 4) || outputs < 1 || outputs > kMaxOutputs ||
      outputs > grid.outputs)
    return;
  // Rounds the output count up to four: 3 gives 4, 5 gives 8.
  const int padded = (outputs + 3) / 4 * 4;
  grid_ = grid;
  grid_.outputs = padded;
  // A stride is the node's value count times the nodes of the faster inputs.
  for (int i = 0; i < grid.inputs; ++i) grid_.strides[i] = grid.strides[i] / static_cast<std::size_t>(grid.outputs) * static_cast<std::size_t>(padded);
  outputs_ = outputs;
  const std::size_t count = grid.Nodes(), from = static_cast<std::size_t>(grid.outputs), to = static_cast<std::size_t>(padded);
  nodes_.assign(count * to, 0.0f);
  // Only the first `outputs` values of each node are kept, which may be fewer than the source node
  // holds; the padding stays 0.
  for (std::size_t k = 0; k < count; ++k) std::copy_n(nodes + k * from, outputs, nodes_.data() + k * to);
  for (int i = 0; i < grid.inputs; ++i) {
    // Each sample's input i maps to grid coordinate (in − lo) × scale before its cell is located.
    lo_[i] = lo[i];
    scale_[i] = scale[i];
  }
}

void TGridBatch::EvalManyScalar(const double* in, double* out, std::size_t n, bool clampUnit) const {
  const int ni = grid_.inputs;
  double t[4], v[kMaxOutputs];
  // The output pointer advances by the real output count, not the padded one.
  for (std::size_t s = 0; s < n; ++s, in += ni, out += outputs_) {
    for (int i = 0; i < ni; ++i) t[i] = (in[i] - lo_[i]) * scale_[i];
    Interpolate(grid_, nodes_.data(), t, v, TGridInterp::Tetrahedral);
    for (int o = 0; o < outputs_; ++o) out[o] = clampUnit ? std::clamp(v[o], 0.0, 1.0) : v[o];
  }
}

void TGridBatch::EvalMany(const double* in, double* out, std::size_t n, bool clampUnit) const {
#ifdef KM_VECTOR_UNIT
  // A non-empty batch has 3 or 4 inputs, the only shapes BatchAvx2 handles.
  if (VectorUnit()) return BatchAvx2(grid_, nodes_.data(), outputs_, lo_, scale_, in, out, n, clampUnit);
#endif
  EvalManyScalar(in, out, n, clampUnit);
}

}  // namespace km
