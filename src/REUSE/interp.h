// Interpolation in regular grids of nodes. The engine's tables (ICC table
// tags, link tables, process tables) share the one cell locator with its
// rule for the edges and for NaN, and the interpolators: tetrahedral,
// multilinear, in doubles; and a 16-bit fixed-point grid that runs entirely
// in integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace km {

inline constexpr int kMaxGridInputs = 16;
inline constexpr int kMaxGridOutputs = 128;

// The shape of a grid: nodes per input, values per node and the stride of
// each input in values.
struct TGrid {
  int inputs = 0;
  int outputs = 0;
  int points[kMaxGridInputs] = {};
  std::size_t strides[kMaxGridInputs] = {};

  // `points[i]` nodes along input i (1 or more); the first input varies
  // slowest, or fastest when `firstFastest`. An empty shape when a count is
  // out of range (inputs 1..16, outputs 1..128).
  static TGrid Of(int inputs, const int* points, int outputs, bool firstFastest = false);
  // The same number of nodes along every input.
  static TGrid Uniform(int inputs, int points, int outputs, bool firstFastest = false);
  bool Empty() const { return inputs == 0; }
  std::size_t Nodes() const;
};

// Where a value lies along one input: the offset of the cell's lower node,
// the offset from it to the upper node (0 for an input of a single node) and
// the fraction between the two.
struct TGridCell {
  std::size_t lo = 0;
  std::size_t step = 0;
  double frac = 0.0;
};

// The edge rule of every grid: `t` is the position as a fraction of the
// input's range. At or below 0, and NaN, it is the first node; at or above
// 1 the last node (the upper end of the last cell).
inline TGridCell LocateCell(double t, int points, std::size_t stride) {
  if (points < 2) return {};
  const int last = points - 1;
  const double p = t > 0.0 ? t * last : 0.0;  // NaN compares false
  if (p >= last) return {static_cast<std::size_t>(last - 1) * stride, stride, 1.0};
  const int k = static_cast<int>(p);
  return {static_cast<std::size_t>(k) * stride, stride, p - k};
}

// The same rule for a single value that must lie in 0..1: NaN is 0.
inline double ClampUnit(double v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

enum class TGridInterp {
  // Linear for one input, bilinear for two, tetrahedral for three; for more
  // inputs linear between the tetrahedral cells of the last three.
  Tetrahedral,
  // Linear in every input at once (trilinear for three).
  Multilinear,
};

// The tetrahedron of a cube cell that holds a point: the cell's three
// inputs ordered by the point's fraction along them, largest first, for each
// outcome of the comparisons (rx >= ry, ry >= rz, rx >= rz). A table rather
// than branches: random samples pick a tetrahedron at random. Ties go in the
// order x, y, z.
inline constexpr unsigned char kTetraOrder[8][3] = {{2, 1, 0}, {1, 0, 2}, {1, 2, 0}, {1, 0, 2},
                                                   {2, 0, 1}, {0, 2, 1}, {0, 1, 2}, {0, 1, 2}};

// The corners of that tetrahedron as offsets from the cell's first node (o3
// the opposite corner) and their weights, largest first; W is double for
// fractions, an integer type for 16.16 fixed point.
template <class W>
struct TTetraCorners {
  std::size_t o1, o2, o3;
  W t1, t2, t3;
  TTetraCorners(std::size_t sx, std::size_t sy, std::size_t sz, W rx, W ry, W rz) {
    const std::size_t s[3] = {sx, sy, sz};
    const W r[3] = {rx, ry, rz};
    const unsigned char* p = kTetraOrder[(rx >= ry) << 2 | (ry >= rz) << 1 | (rx >= rz)];
    o1 = s[p[0]];
    o2 = o1 + s[p[1]];
    o3 = o2 + s[p[2]];
    t1 = r[p[0]];
    t2 = r[p[1]];
    t3 = r[p[2]];
  }
};

// The tetrahedron of the cube cell (x, y, z) that holds the point.
struct TTetrahedron : TTetraCorners<double> {
  TTetrahedron(const TGridCell& x, const TGridCell& y, const TGridCell& z)
      : TTetraCorners<double>(x.step, y.step, z.step, x.frac, y.frac, z.frac) {}
  template <class T>
  double At(const T* c0, int o) const {
    const double v0 = c0[o], v1 = c0[o1 + o], v2 = c0[o2 + o], v3 = c0[o3 + o];
    return v0 + t1 * (v1 - v0) + t2 * (v2 - v1) + t3 * (v3 - v2);
  }
};

// Every case but three and four inputs tetrahedrally.
template <class T>
void InterpolateGeneral(const TGrid& grid, const T* nodes, const double* t, double* out, TGridInterp how) {
  const int n = grid.inputs, no = grid.outputs;
  TGridCell cell[kMaxGridInputs];
  std::size_t base = 0;
  for (int i = 0; i < n; ++i) {
    cell[i] = LocateCell(t[i], grid.points[i], grid.strides[i]);
    base += cell[i].lo;
  }
  // Tetrahedral beyond four inputs: linear between the tetrahedral cells of
  // the last three; multilinear: linear in every input.
  const int lead = how == TGridInterp::Tetrahedral && n >= 3 ? n - 3 : n;
  const TTetrahedron* tet = nullptr;
  std::optional<TTetrahedron> tetra;
  if (lead < n) tet = &tetra.emplace(cell[lead], cell[lead + 1], cell[lead + 2]);
  for (int o = 0; o < no; ++o) out[o] = 0.0;
  for (unsigned corner = 0; corner < (1u << lead); ++corner) {
    double w = 1.0;
    std::size_t off = base;
    for (int i = 0; i < lead; ++i) {
      if (corner & (1u << i)) {
        w *= cell[i].frac;
        off += cell[i].step;
      } else {
        w *= 1.0 - cell[i].frac;
      }
    }
    if (w == 0.0) continue;
    for (int o = 0; o < no; ++o) out[o] += w * (tet ? tet->At(nodes + off, o) : double(nodes[off + static_cast<std::size_t>(o)]));
  }
}

// Interpolates the grid at `t`, one fraction of its range per input (see
// LocateCell for the edges). `out` receives `grid.outputs` values.
template <class T>
inline void Interpolate(const TGrid& grid, const T* nodes, const double* t, double* out, TGridInterp how) {
  const int n = grid.inputs, no = grid.outputs;
  if (how == TGridInterp::Tetrahedral && (n == 3 || n == 4)) {
    const int a = n - 3;
    const TGridCell x = LocateCell(t[a], grid.points[a], grid.strides[a]);
    const TGridCell y = LocateCell(t[a + 1], grid.points[a + 1], grid.strides[a + 1]);
    const TGridCell z = LocateCell(t[a + 2], grid.points[a + 2], grid.strides[a + 2]);
    const TTetrahedron tet(x, y, z);
    const T* c0 = nodes + x.lo + y.lo + z.lo;
    if (n == 3) {
      for (int o = 0; o < no; ++o) out[o] = tet.At(c0, o);
      return;
    }
    // Four inputs: linear in the first between two tetrahedral cells.
    const TGridCell k = LocateCell(t[0], grid.points[0], grid.strides[0]);
    c0 += k.lo;
    for (int o = 0; o < no; ++o) {
      const double lo = tet.At(c0, o);
      out[o] = k.frac == 0.0 ? lo : lo + k.frac * (tet.At(c0 + k.step, o) - lo);
    }
    return;
  }
  if (n == 3) {
    // Trilinear.
    const TGridCell x = LocateCell(t[0], grid.points[0], grid.strides[0]);
    const TGridCell y = LocateCell(t[1], grid.points[1], grid.strides[1]);
    const TGridCell z = LocateCell(t[2], grid.points[2], grid.strides[2]);
    const T* c = nodes + x.lo + y.lo + z.lo;
    const std::size_t sx = x.step, sy = y.step, sz = z.step;
    auto lerp = [](double a, double b, double r) { return a + (b - a) * r; };
    for (int o = 0; o < no; ++o) {
      const double c00 = lerp(c[o], c[sz + o], z.frac), c01 = lerp(c[sy + o], c[sy + sz + o], z.frac);
      const double c10 = lerp(c[sx + o], c[sx + sz + o], z.frac), c11 = lerp(c[sx + sy + o], c[sx + sy + sz + o], z.frac);
      out[o] = lerp(lerp(c00, c01, y.frac), lerp(c10, c11, y.frac), x.frac);
    }
    return;
  }
  InterpolateGeneral(grid, nodes, t, out, how);
}

// Whether this CPU has the vector unit that the EvalMany of TGrid16 and
// TGridBatch use (AVX2); without it they run their scalar code.
bool VectorUnit();

// 16-bit fixed point: 0..65535 stands for 0..1 in the inputs, the nodes and
// the outputs. Fractions are 16.16 fixed point; nothing is computed in
// floating point.
class TGrid16 {
 public:
  static constexpr int kMaxInputs = 4;
  static constexpr int kMaxOutputs = 16;
  TGrid16() = default;
  // `nodes`: grid.Nodes() * grid.outputs values in the grid's order (the
  // first input varying slowest). Empty (Ok() false) for shapes of more than
  // four inputs, sixteen outputs or 256 nodes along an input, or a wrong
  // node count.
  TGrid16(const TGrid& grid, std::vector<std::uint16_t> nodes);
  bool Ok() const { return !grid_.Empty(); }
  const TGrid& Grid() const { return grid_; }

  // Pre-linearisation of one input: a curve of 2 to 4096 samples from input
  // 0 to 65535, each the grid position (0..65535) of that input value;
  // between samples the curve is linear. False for a bad curve.
  bool SetInputCurve(int input, std::vector<std::uint16_t> curve);

  // Three inputs: tetrahedral; four: linear in the first between the
  // tetrahedral cells of the other three; one and two: linear and bilinear.
  void Eval(const std::uint16_t* in, std::uint16_t* out) const;
  // `n` packed samples: the same values as Eval, four outputs in one step on
  // the vector unit where the CPU has one (see VectorUnit).
  void EvalMany(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const;
  // The same without the vector unit.
  void EvalManyScalar(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const;

  // Where a value lies along an input: the offset of the cell's lower node,
  // the step to its upper node and the fraction between them (0..65536).
  struct Cell {
    std::uint32_t lo, step, frac;
  };
  Cell Locate(int input, std::uint16_t v) const {
    const std::uint32_t q = curves_[input].empty() ? v : Linearise(input, v);
    // 65535 lands on the last node: the upper end of the last cell.
    const std::uint32_t p = ToFixed(q, last_[input]);
    const std::uint32_t k = p >> 16 < lastCell_[input] ? p >> 16 : lastCell_[input];
    return {k * stride_[input], step_[input], p - (k << 16)};
  }

  // 0..65535 times `scale` to 16.16 fixed point, 65535 landing on `scale` exactly.
  static std::uint32_t ToFixed(std::uint32_t v, std::uint32_t scale) {
    const std::uint32_t a = v * scale;
    return a + (a + 0x7fff) / 0xffff;
  }

 private:
  std::uint32_t Linearise(int input, std::uint16_t v) const;
  // Three or four inputs; NO outputs, 0 for any number.
  template <int NI, int NO>
  void EvalTetra(const std::uint16_t* in, std::uint16_t* out, std::size_t n) const;
  TGrid grid_;
  std::vector<std::uint16_t> nodes_;
  std::vector<std::uint16_t> curves_[kMaxInputs];
  // Per input: the last node's index, the last cell's, the node stride and
  // the step to the cell's upper node (0 for a single node).
  std::uint32_t last_[kMaxInputs] = {}, lastCell_[kMaxInputs] = {}, stride_[kMaxInputs] = {}, step_[kMaxInputs] = {};
};

// A grid of float nodes with three or four inputs, laid out to interpolate
// many samples at once as Interpolate does tetrahedrally: the values of each
// node padded to whole vectors of four, four outputs interpolated in one step
// by the CPU's vector unit (AVX2) where it has one. The results are those of
// Interpolate, bit for bit: the same operations in the same order.
class TGridBatch {
 public:
  static constexpr int kMaxOutputs = 16;
  TGridBatch() = default;
  // The first `outputs` values of each node of `grid` (`nodes` in the grid's
  // order, grid.outputs values per node). A sample value v of input i lies at
  // the fraction (v - lo[i]) * scale[i] of the input's range. Empty (Ok()
  // false) for other than three or four inputs or 1..16 outputs.
  TGridBatch(const TGrid& grid, const float* nodes, int outputs, const double* lo, const double* scale);
  bool Ok() const { return !grid_.Empty(); }
  int Outputs() const { return outputs_; }

  // `n` packed samples; `out` receives Outputs() values per sample, each put
  // into 0..1 when `clampUnit` (as std::clamp does: NaN stays NaN).
  void EvalMany(const double* in, double* out, std::size_t n, bool clampUnit) const;
  // The same without the vector unit: what EvalMany does on a CPU without one.
  void EvalManyScalar(const double* in, double* out, std::size_t n, bool clampUnit) const;

 private:
  TGrid grid_;  // of the padded nodes
  int outputs_ = 0;
  std::vector<float> nodes_;
  double lo_[4] = {}, scale_[4] = {};
};

}  // namespace km
