#include "REUSE/interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

using km::LocateCell;
using km::TGrid;
using km::TGrid16;
using km::TGridInterp;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The one rule for the edges and for NaN, for every table of the engine.
TEST(GridInterp, EdgesAndNaN) {
  struct Case {
    double t;
    int points;
    std::size_t lo;  // node index
    double frac;
  };
  const Case cases[] = {
      {0.0, 5, 0, 0.0},    {-3.0, 5, 0, 0.0},   {kNaN, 5, 0, 0.0},  {-kNaN, 5, 0, 0.0},
      {0.5, 5, 2, 0.0},    {0.6, 5, 2, 0.4},    {1.0, 5, 3, 1.0},   {7.0, 5, 3, 1.0},
      {std::numeric_limits<double>::infinity(), 5, 3, 1.0},
      {-std::numeric_limits<double>::infinity(), 5, 0, 0.0},
      {0.75, 2, 0, 0.75},  {0.3, 1, 0, 0.0},    {kNaN, 1, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "t " << c.t << " points " << c.points);
    const auto cell = LocateCell(c.t, c.points, 3);
    EXPECT_EQ(cell.lo, c.lo * 3);
    EXPECT_EQ(cell.step, c.points > 1 ? 3u : 0u);
    EXPECT_NEAR(cell.frac, c.frac, 1e-12);
  }
  EXPECT_EQ(km::ClampUnit(kNaN), 0.0);
  EXPECT_EQ(km::ClampUnit(-1e-12), 0.0);
  EXPECT_EQ(km::ClampUnit(1e-12), 1e-12);
  EXPECT_EQ(km::ClampUnit(2.0), 1.0);
}

// Nodes of f(x) = a0 + sum a_i x_i (two outputs: f and 2 - f) on an uneven grid.
std::vector<double> LinearNodes(const TGrid& g, const std::vector<double>& a) {
  std::vector<double> nodes(g.Nodes() * static_cast<std::size_t>(g.outputs));
  std::vector<int> idx(static_cast<std::size_t>(g.inputs), 0);
  for (std::size_t n = 0; n < g.Nodes(); ++n) {
    double f = a[0];
    std::size_t off = 0;
    for (int i = 0; i < g.inputs; ++i) {
      f += a[static_cast<std::size_t>(i + 1)] * idx[static_cast<std::size_t>(i)] / double(g.points[i] - 1);
      off += static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]) * g.strides[i];
    }
    nodes[off] = f;
    nodes[off + 1] = 2.0 - f;
    for (int i = 0; i < g.inputs; ++i) {
      if (++idx[static_cast<std::size_t>(i)] < g.points[i]) break;
      idx[static_cast<std::size_t>(i)] = 0;
    }
  }
  return nodes;
}

// Both methods reproduce a linear function, inside and (clamped) outside the
// range, whatever the input count and node order.
TEST(GridInterp, LinearFunctionsAreExact) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.2, 1.2);
  for (int inputs = 1; inputs <= 6; ++inputs)
    for (bool fastest : {false, true}) {
      int points[6] = {2, 5, 3, 9, 4, 2};
      const TGrid g = TGrid::Of(inputs, points, 2, fastest);
      ASSERT_FALSE(g.Empty());
      std::vector<double> a = {0.25};
      for (int i = 0; i < inputs; ++i) a.push_back(0.1 * (i + 1) * (i % 2 ? -1 : 1));
      const auto nodes = LinearNodes(g, a);
      for (int s = 0; s < 200; ++s) {
        double t[6], out[2];
        double f = a[0];
        for (int i = 0; i < inputs; ++i) {
          t[i] = u(rng);
          f += a[static_cast<std::size_t>(i + 1)] * km::ClampUnit(t[i]);
        }
        for (auto how : {TGridInterp::Tetrahedral, TGridInterp::Multilinear}) {
          km::Interpolate(g, nodes.data(), t, out, how);
          EXPECT_NEAR(out[0], f, 1e-12) << inputs << " inputs";
          EXPECT_NEAR(out[1], 2.0 - f, 1e-12);
        }
      }
    }
}

// The methods differ inside a cell: f = xyz at the cube's centre.
TEST(GridInterp, TetrahedralAndMultilinearDiffer) {
  const TGrid g = TGrid::Uniform(3, 2, 1);
  std::vector<float> nodes(8, 0.0f);
  nodes[7] = 1.0f;  // (1, 1, 1)
  const double t[3] = {0.5, 0.5, 0.5};
  double out;
  km::Interpolate(g, nodes.data(), t, &out, TGridInterp::Multilinear);
  EXPECT_NEAR(out, 0.125, 1e-12);
  km::Interpolate(g, nodes.data(), t, &out, TGridInterp::Tetrahedral);
  EXPECT_NEAR(out, 0.5, 1e-12);
  // Four inputs: linear in the first between the tetrahedral cells of the others.
  const TGrid g4 = TGrid::Uniform(4, 2, 1);
  std::vector<double> n4(16, 0.0);
  n4[15] = 1.0;
  const double t4[4] = {0.25, 0.5, 0.5, 0.5};
  km::Interpolate(g4, n4.data(), t4, &out, TGridInterp::Tetrahedral);
  EXPECT_NEAR(out, 0.125, 1e-12);
}

TEST(GridInterp, ShapesOutOfRangeAreEmpty) {
  const int p[2] = {3, 0};
  EXPECT_TRUE(TGrid::Of(2, p, 1).Empty());
  EXPECT_TRUE(TGrid::Uniform(0, 3, 1).Empty());
  EXPECT_TRUE(TGrid::Uniform(17, 2, 1).Empty());
  EXPECT_TRUE(TGrid::Uniform(3, 2, 129).Empty());
  const TGrid g = TGrid::Uniform(3, 4, 2);
  EXPECT_EQ(g.Nodes(), 64u);
  EXPECT_EQ(g.strides[2], 2u);
  EXPECT_EQ(g.strides[0], 32u);
  EXPECT_EQ(TGrid::Uniform(3, 4, 2, true).strides[0], 2u);
}

// A smooth three-output function on a grid, in doubles and in 16 bits.
struct Table {
  TGrid grid;
  std::vector<double> nodes;
  std::vector<std::uint16_t> nodes16;
};
Table SmoothTable(int inputs, int points) {
  Table t;
  t.grid = TGrid::Uniform(inputs, points, 3);
  const std::size_t n = t.grid.Nodes();
  std::vector<int> idx(static_cast<std::size_t>(inputs), 0);
  for (std::size_t k = 0; k < n; ++k) {
    double x[4] = {0, 0, 0, 0};
    std::size_t off = 0;
    for (int i = 0; i < inputs; ++i) {
      x[i] = idx[static_cast<std::size_t>(i)] / double(points - 1);
      off += static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]) * t.grid.strides[i];
    }
    t.nodes.resize(n * 3);
    t.nodes[off] = 0.5 + 0.5 * std::sin(3 * x[0] + x[1]) * (1 - x[3]);
    t.nodes[off + 1] = x[1] * x[2] * (1 - 0.5 * x[3]);
    t.nodes[off + 2] = std::pow((x[0] + x[2]) / 2, 2.2);
    for (int i = inputs - 1; i >= 0; --i) {
      if (++idx[static_cast<std::size_t>(i)] < points) break;
      idx[static_cast<std::size_t>(i)] = 0;
    }
  }
  for (double v : t.nodes) t.nodes16.push_back(static_cast<std::uint16_t>(std::lround(km::ClampUnit(v) * 65535.0)));
  return t;
}

// The integer grid follows the double one within rounding: RGB to CMYK-like
// (three inputs) and CMYK to RGB-like (four inputs); grid nodes (every 4369
// on 16 nodes) and both ends exact.
TEST(GridInterp, FixedPointFollowsTheDoubles) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> u(0, 65535);
  for (int inputs : {1, 2, 3, 4}) {
    SCOPED_TRACE(testing::Message() << inputs << " inputs");
    const Table t = SmoothTable(inputs, 16);
    TGrid16 g(t.grid, t.nodes16);
    ASSERT_TRUE(g.Ok());
    std::vector<double> q(t.nodes16.begin(), t.nodes16.end());
    for (auto& v : q) v /= 65535.0;
    double worst = 0;
    for (int s = 0; s < 3000; ++s) {
      std::uint16_t in[4];
      double d[4], ref[3];
      for (int i = 0; i < inputs; ++i) {
        in[i] = static_cast<std::uint16_t>(s < 2 ? s * 65535 : s < 10 ? (s - 2) * 4369 : u(rng));
        d[i] = in[i] / 65535.0;
      }
      std::uint16_t out[3];
      g.Eval(in, out);
      km::Interpolate(t.grid, q.data(), d, ref, TGridInterp::Tetrahedral);
      for (int o = 0; o < 3; ++o) {
        const double diff = std::abs(out[o] - ref[o] * 65535.0);
        worst = std::max(worst, diff);
        if (s < 10) {
          EXPECT_EQ(out[o], std::lround(ref[o] * 65535.0)) << "node " << s;
        }
      }
    }
    // Rounded to the nearest: half a step, and some for the fractions kept
    // in 16 bits (a cell's rise times 2^-16); truncating would reach a step.
    EXPECT_LE(worst, 0.75);
  }
}

TEST(GridInterp, FixedPointInputCurves) {
  const Table t = SmoothTable(3, 5);
  TGrid16 plain(t.grid, t.nodes16), curved(t.grid, t.nodes16);
  // A curve that puts every value of input 0 at the grid's middle.
  EXPECT_TRUE(curved.SetInputCurve(0, {32768, 32768}));
  // The identity curve changes nothing.
  EXPECT_TRUE(plain.SetInputCurve(1, {0, 16384, 32768, 49151, 65535}));
  const std::uint16_t a[3] = {0, 30000, 40000}, b[3] = {65535, 30000, 40000}, mid[3] = {32768, 30000, 40000};
  std::uint16_t oa[3], ob[3], om[3], ref[3];
  curved.Eval(a, oa);
  curved.Eval(b, ob);
  plain.Eval(mid, om);
  TGrid16(t.grid, t.nodes16).Eval(mid, ref);
  for (int o = 0; o < 3; ++o) {
    EXPECT_EQ(oa[o], ob[o]);
    EXPECT_NEAR(oa[o], om[o], 1);
    EXPECT_NEAR(om[o], ref[o], 1);
  }
  EXPECT_FALSE(curved.SetInputCurve(0, {1}));
  EXPECT_FALSE(curved.SetInputCurve(3, {0, 65535}));
  EXPECT_FALSE(TGrid16(TGrid::Uniform(5, 2, 1), std::vector<std::uint16_t>(32)).Ok());
  EXPECT_FALSE(TGrid16(t.grid, std::vector<std::uint16_t>(3)).Ok());
}

}  // namespace

namespace {

// Tetrahedral interpolation in the unit cube written out: from the corner
// (0, 0, 0) to (1, 1, 1) one axis at a time, the axis of the largest
// fraction first (ties in the order x, y, z).
double CubeReference(const std::vector<double>& c, const double r[3]) {
  int order[3] = {0, 1, 2};
  std::stable_sort(order, order + 3, [&](int a, int b) { return r[a] > r[b]; });
  const int bit[3] = {4, 2, 1};  // node index: x * 4 + y * 2 + z
  int corner = 0;
  double v = c[0];
  for (int k = 0; k < 3; ++k) {
    const int next = corner | bit[order[k]];
    v += r[order[k]] * (c[static_cast<std::size_t>(next)] - c[static_cast<std::size_t>(corner)]);
    corner = next;
  }
  return v;
}

// The tetrahedron is picked without branches; every order of the fractions,
// ties included, gives the tetrahedron that holds the point.
TEST(GridInterp, TetrahedronOfEveryOrder) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const TGrid g = TGrid::Uniform(3, 2, 1);
  const double steps[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  for (int cube = 0; cube < 20; ++cube) {
    std::vector<double> c(8);
    for (auto& v : c) v = u(rng);
    for (double rx : steps)
      for (double ry : steps)
        for (double rz : steps) {
          const double r[3] = {rx, ry, rz};
          double out;
          km::Interpolate(g, c.data(), r, &out, TGridInterp::Tetrahedral);
          EXPECT_NEAR(out, CubeReference(c, r), 1e-12) << rx << " " << ry << " " << rz;
        }
    for (int s = 0; s < 50; ++s) {
      const double r[3] = {u(rng), u(rng), u(rng)};
      double out;
      km::Interpolate(g, c.data(), r, &out, TGridInterp::Tetrahedral);
      EXPECT_NEAR(out, CubeReference(c, r), 1e-12);
    }
  }
}

// Random node values on a grid of `outputs` values per node, some outside
// 0..1.
std::vector<float> RandomNodes(const TGrid& g, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.1f, 1.1f);
  std::vector<float> nodes(g.Nodes() * static_cast<std::size_t>(g.outputs));
  for (auto& v : nodes) v = u(rng);
  return nodes;
}

// Many samples at once in 16 bits, on the vector unit and without, give
// what one sample at a time gives, for every output count (the kernels of
// three and four outputs and the general one), with and without input
// curves.
TEST(GridInterp, FixedPointManySamplesAsOne) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> u(0, 65535);
  for (int inputs : {3, 4})
    for (int outputs : {1, 3, 4, 6}) {
      SCOPED_TRACE(testing::Message() << inputs << " inputs, " << outputs << " outputs");
      const TGrid grid = TGrid::Uniform(inputs, inputs == 3 ? 9 : 5, outputs);
      std::vector<std::uint16_t> nodes;
      for (float v : RandomNodes(grid, 2)) nodes.push_back(static_cast<std::uint16_t>(km::ClampUnit(v) * 65535.0));
      TGrid16 g(grid, nodes);
      ASSERT_TRUE(g.Ok());
      for (bool curve : {false, true}) {
        if (curve) {
          ASSERT_TRUE(g.SetInputCurve(inputs - 1, {0, 50000, 60000, 65535}));
        }
        const std::size_t n = 500;
        std::vector<std::uint16_t> in(n * static_cast<std::size_t>(inputs)), many(n * static_cast<std::size_t>(outputs)),
            scalar(many.size());
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint16_t>(i < 8 ? (i % 2) * 65535 : u(rng));
        g.EvalMany(in.data(), many.data(), n);
        g.EvalManyScalar(in.data(), scalar.data(), n);
        for (std::size_t s = 0; s < n; ++s) {
          std::uint16_t one[8];
          g.Eval(&in[s * static_cast<std::size_t>(inputs)], one);
          for (int o = 0; o < outputs; ++o) {
            const std::size_t k = s * static_cast<std::size_t>(outputs) + static_cast<std::size_t>(o);
            ASSERT_EQ(many[k], one[o]) << s;
            ASSERT_EQ(scalar[k], one[o]) << s;
          }
        }
      }
    }
}

// Float grids for many samples: the vector unit and the scalar code give
// Interpolate's tetrahedral values over the original nodes (clamped to 0..1
// as std::clamp does, or not), for random samples, samples outside the range,
// at the edges, infinite and NaN; input ranges other than 0..1.
TEST(GridInterp, BatchFollowsInterpolate) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0, 1.0, -0.5, 1.5, kNaN, kInf, -kInf, 0.5};
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> u(-0.05, 1.05);
  for (int inputs : {3, 4})
    for (int outputs : {1, 3, 4, 5, 9}) {
      SCOPED_TRACE(testing::Message() << inputs << " inputs, " << outputs << " outputs");
      // One more value per node than taken (as a link's gamut distance).
      const int points[4] = {6, 3, 17, 5};
      const TGrid grid = TGrid::Of(inputs, points, outputs + 1);
      auto nodes = RandomNodes(grid, static_cast<unsigned>(inputs * 10 + outputs));
      nodes[5] = std::numeric_limits<float>::quiet_NaN();
      const double lo[4] = {0.0, -1.0, 0.0, 2.0}, scale[4] = {1.0, 0.5, 1.0, 0.25};  // ranges 0..1, -1..1, 0..1, 2..6
      const km::TGridBatch batch(grid, nodes.data(), outputs, lo, scale);
      ASSERT_TRUE(batch.Ok());
      EXPECT_EQ(batch.Outputs(), outputs);
      const std::size_t n = 2000, ni = static_cast<std::size_t>(inputs), no = static_cast<std::size_t>(outputs);
      std::vector<double> in(n * ni);
      for (std::size_t s = 0; s < n; ++s)
        for (std::size_t i = 0; i < ni; ++i) {
          double t = s < 64 ? specials[(s + i * (s / 8)) % 8] : u(rng);
          in[s * ni + i] = lo[i] + t / scale[i];
        }
      for (bool clampUnit : {true, false}) {
        std::vector<double> scalar(n * no), vec(n * no);
        batch.EvalManyScalar(in.data(), scalar.data(), n, clampUnit);
        batch.EvalMany(in.data(), vec.data(), n, clampUnit);
        double worstScalar = 0, worstVector = 0;
        for (std::size_t s = 0; s < n; ++s) {
          double t[4], ref[10];
          for (std::size_t i = 0; i < ni; ++i) t[i] = (in[s * ni + i] - lo[i]) * scale[i];
          km::Interpolate(grid, nodes.data(), t, ref, TGridInterp::Tetrahedral);
          for (std::size_t o = 0; o < no; ++o) {
            const double r = clampUnit ? std::clamp(ref[o], 0.0, 1.0) : ref[o];
            const double a = scalar[s * no + o], b = vec[s * no + o];
            ASSERT_EQ(std::isnan(a), std::isnan(r)) << s;
            ASSERT_EQ(std::isnan(b), std::isnan(r)) << s;
            if (std::isnan(r)) continue;
            worstScalar = std::max(worstScalar, std::fabs(a - r));
            worstVector = std::max(worstVector, std::fabs(b - r));
          }
        }
        EXPECT_LE(worstScalar, 1e-6);
        EXPECT_LE(worstVector, 1e-6);
      }
    }
  // Other than three or four inputs, or more outputs than the nodes hold.
  const double lo[4] = {}, scale[4] = {1, 1, 1, 1};
  const std::vector<float> nodes(64 * 3, 0.5f);
  EXPECT_FALSE(km::TGridBatch(TGrid::Uniform(2, 8, 3), nodes.data(), 3, lo, scale).Ok());
  EXPECT_FALSE(km::TGridBatch(TGrid::Uniform(3, 4, 3), nodes.data(), 4, lo, scale).Ok());
  EXPECT_FALSE(km::TGridBatch(TGrid::Uniform(3, 4, 3), nodes.data(), 0, lo, scale).Ok());
  RecordProperty("vector_unit", km::VectorUnit() ? "AVX2" : "none");
}

}  // namespace
