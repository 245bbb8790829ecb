// n-color and device-link profiles made by the engine: written, read back and
// evaluated through grids of up to six inputs.
#include <random>

#include "ICC/ICCProf.h"
#include "icc_test_util.h"

namespace {

using namespace icc;

// A grid whose outputs are linear in the inputs: every interpolation scheme
// must reproduce it exactly (up to the 16-bit storage).
std::shared_ptr<TICCClut> LinearGrid(int inputs, int points, int outputs) {
  // Nodes are stored with the last input varying fastest, each node holding outputs values one
  // after another.
  auto t = std::make_shared<TICCClut>();
  t->grid.assign(std::size_t(inputs), points);
  t->outputs = outputs;
  std::size_t n = 1;
  // n is points to the power inputs; six inputs with 5 points give 15625 nodes.
  for (int i = 0; i < inputs; ++i) n *= std::size_t(points);
  for (std::size_t k = 0; k < n; ++k) {
    std::vector<double> x(static_cast<std::size_t>(inputs));
    std::size_t r = k;
    // Decodes node k with the last input as the least significant digit: with 2 inputs and 5
    // points, k = 7 gives x[1] = 2/4 = 0.5 and x[0] = 1/4 = 0.25.
    for (int i = inputs - 1; i >= 0; --i) {
      x[std::size_t(i)] = double(r % std::size_t(points)) / (points - 1);
      r /= std::size_t(points);
    }
    for (int o = 0; o < outputs; ++o) {
      double s = 0, w = 0;
      for (int i = 0; i < inputs; ++i) {
        // Weights cycle through 1, 2, 3 by (i + o) % 3, so each output is a weighted mean that
        // stays within 0..1; for o = 0 and three inputs the weights are 1, 2, 3.
        double wi = 1.0 + ((i + o) % 3);
        s += wi * x[std::size_t(i)];
        w += wi;
      }
      t->data.push_back(s / w);
    }
  }
  // Strides are built only after data is full.
  t->MakeStrides();
  return t;
}

// Expected uses the same weights as LinearGrid at any point; because the function is linear,
// interpolation between nodes must give the same value.
double Expected(const std::vector<double>& x, int o) {
  double s = 0, w = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    double wi = 1.0 + ((int(i) + o) % 3);
    s += wi * x[i];
    w += wi;
  }
  return s / w;
}

std::shared_ptr<TICCLut16Type> Mft2(int in, int out, int points) {
  auto t = std::make_shared<TICCLut16Type>();
  t->inChannels = in;
  t->outChannels = out;
  t->clut = LinearGrid(in, points, out);
  // Every input and output curve is the two-point table 0 to 1.
  t->inCurves.assign(std::size_t(in), {0.0, 1.0});
  t->outCurves.assign(std::size_t(out), {0.0, 1.0});
  return t;
}

TEST(NColor, SixChannelOutputProfileAndDeviceLink) {
  icc_test::TempDir tmp;
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  struct Case {
    TSig cls, space, pcs;
    int in, out;
    const char* method;
  };
  for (const Case& c : {Case{Sig("prtr"), Sig("6CLR"), Sig("Lab "), 6, 3, "A2B0LAB"},
                        Case{Sig("link"), Sig("RGB "), Sig("CMYK"), 3, 4, "A2B0DEV"},
                        Case{Sig("link"), Sig("MCH5"), Sig("GRAY"), 5, 1, "A2B0DEV"}}) {
    TICCDeviceProf p;
    // Version 2.4 headers, matching the mft2 (lut16) tables set below.
    p.Create(c.cls, c.space, c.pcs, 0x02400000);
    ASSERT_TRUE(p.SetTag(Sig("A2B0"), Mft2(c.in, c.out, 5)));
    const std::string path = tmp.Sub("n.icc");
    ASSERT_TRUE(p.Save(path, "n-color"));
    TICCDeviceProf q;
    ASSERT_TRUE(q.Open(path));
    EXPECT_EQ(q.DeviceChannels(), c.in);
    // The Lab kind is requested for all three cases; device links report their device outputs
    // unchanged, and those are compared directly.
    auto m = q.ToPcs(kRelative, TPcsKind::Lab);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Name(), c.method);
    EXPECT_EQ(m->InChannels(), c.in);
    for (int k = 0; k < 50; ++k) {
      std::vector<double> x(static_cast<std::size_t>(c.in));
      for (auto& v : x) v = u(rng);
      std::vector<double> y(static_cast<std::size_t>(m->OutChannels()));
      ASSERT_TRUE(m->Eval(x.data(), y.data()));
      if (c.cls == Sig("link")) {
        // A tolerance of 2e-5 allows for the 16-bit rounding of the grid values.
        for (int o = 0; o < c.out; ++o) EXPECT_NEAR(y[std::size_t(o)], Expected(x, o), 2e-5);
      } else {
        // Lab through the legacy 16-bit encoding of mft2 tables.
        EXPECT_NEAR(y[0], Expected(x, 0) * 65535.0 / 652.8, 2e-3);
        EXPECT_NEAR(y[1], Expected(x, 1) * 65535.0 / 256.0 - 128.0, 2e-3);
      }
    }
  }
}

}  // namespace
