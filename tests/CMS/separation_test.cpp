// Separations: black generation, ink limits and the link options, each
// checked by what it does to the device values and to the printed color,
// on the build's measured process "cromalin" and its ICC profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "CMS/CMSEngine.h"
#include "CMS/ProcLinkFac.h"
#include "CMS/TCMS.h"
#include "KernelCMS/LabSpace.h"
#include "cms_test_util.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using namespace cms;
using Params = std::vector<std::pair<std::string, std::string>>;
using Values = std::vector<double>;

constexpr const char* kICC = "ISOCoated_v2_eci.icc";

// Compares only the first three entries of each vector as L, a, b in CIEDE2000, so any extra
// entries are ignored.
double DE00(const Values& a, const Values& b) {
  return kcms::TLabSpace::Difference({a[0], a[1], a[2]}, {b[0], b[1], b[2]}, kcms::kDeltaE2000);
}
// Total coverage over every channel in device fractions, so 2.4 stands for 240 %; for example
// {0.5, 0.5, 0.5, 0.9} sums to 2.4.
double Sum(const Values& v) {
  double s = 0;
  for (double x : v) s += x;
  return s;
}
// Chromatic ink of a four-ink result, taking channels 0 to 2 as the chromatic inks and channel 3
// as black, as every test here indexes black by [3].
double CMY(const Values& v) { return v[0] + v[1] + v[2]; }

class Separation : public ::testing::Test {
 protected:
  // Works on a private copy of the resource tree, so stored links written during a test stay in
  // its temporary directory; a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    // The build makes both processes (argyll, icc-profiles-free): their absence is a failure.
    ASSERT_TRUE(platform::PathExists(tree + "/r/icc/ISOCoated_v2_eci.icc")) << tree;
    ASSERT_TRUE(platform::PathExists(tree + "/r/cmn/proc/cromalin.prc")) << tree;
    // The copy comes before the context is initialized, because the context is pointed at the
    // copied directory and not at the default tree.
    fs::copy(tree + "/r", dir.Sub("r"), fs::copy_options::recursive);
    // The writable common folder must exist; the stored-link test later reads its record file from
    // w/cmn.
    fs::create_directories(dir.Sub("w/cmn"));
    // Every link made through ctx resolves processes against the copied tree.
    ASSERT_EQ(TCMS_InitCMSRootDirSpec(ctx, dir.Path()), 0);
  }
  // Builds a link between two named processes or profiles with the given intent and key/value
  // pairs; intent 1 is the relative colorimetric default the Printed helper relies on.
  TCMS_ProcLink Link(const std::string& from, const std::string& to, const Params& params, int intent = 1) {
    TCMS_LinkParams par;
    par.intent = intent;
    par.params = params;
    TCMS_ProcLink l = TCMS_ProcLinkNew(ctx, TCMS_ProcNew(ctx, from), TCMS_ProcNew(ctx, to), par);
    // EXPECT rather than ASSERT, so a refused link returns an empty handle and each caller decides
    // whether to stop or to check further.
    EXPECT_TRUE(l) << from << " -> " << to << ": " << km::LastErrorText();
    return l;
  }
  // Converts a single pixel; the output is sized from the link's own channel count, so a four-ink
  // destination gives four values and Lab gives three.
  static Values Run(const TCMS_ProcLink& l, const Values& in) {
    Values out(static_cast<std::size_t>(l->OutChannels()));
    EXPECT_EQ(TCMS_ProcLinkConvert(l, in.data(), out.data(), 1, 0), 0);
    return out;
  }
  // Lab of device values of `proc`, relative colorimetric.
  Values Printed(const std::string& proc, const Values& v) {
    // Caches one device-to-Lab link per process, since the same back link is used hundreds of
    // times; operator[] inserts an empty handle first, and an empty handle is rebuilt on the next
    // call.
    auto& l = back_[proc];
    if (!l) l = Link(proc, "lab", {});
    return Run(l, v);
  }
  // Device values of a Lab color through `to` with `params`, and the Lab they print.
  struct Result {
    Values dev, printed;
  };
  // Separates a Lab color and reads back the Lab it prints; a refused link leaves both vectors
  // empty, which is why the parameter test checks their sizes before indexing.
  Result Separate(const std::string& to, const Params& params, const Values& lab) {
    auto l = Link("lab", to, params);
    Result r;
    if (!l) return r;
    r.dev = Run(l, lab);
    r.printed = Printed(to, r.dev);
    return r;
  }
  // The 1e-9 slack keeps the upper end despite floating accumulation: (25, 95, 5) gives 15 grays
  // from L 25 to 95, and (20, 95, 5) gives 16.
  static std::vector<Values> GrayRamp(double from, double to, double step) {
    std::vector<Values> v;
    for (double L = from; L <= to + 1e-9; L += step) v.push_back({L, 0, 0});
    return v;
  }
  // Dark and saturated colors: lightness 5 to 40, every 30 degrees of hue, chroma up to 80.
  static std::vector<Values> DarkSaturatedGrid() {
    std::vector<Values> v;
    for (double L : {5.0, 10.0, 20.0, 30.0, 40.0})
      for (int h = 0; h < 360; h += 30)
        for (double C : {0.0, 20.0, 40.0, 60.0, 80.0})
          v.push_back({L, C * std::cos(h * M_PI / 180), C * std::sin(h * M_PI / 180)});
    return v;
  }
  // Temporary directory that holds the copied tree and every stored link written by the test.
  cms_test::TempDir dir;
  TCMS_Context ctx;
  // Declared after ctx, so its cached links are destroyed before the context and the directory.
  std::map<std::string, TCMS_ProcLink> back_;
};

// Whatever the black generation, a color the destination can print within
// the limits asked for prints within 1 ΔE00 of its target.
TEST_F(Separation, EveryBlackGenerationPrintsTheSameColor) {
  // Thirteen settings covering both presets, strength extremes, start and range, density change,
  // smooth black, addition, removal, keep and both ink limits.
  const std::vector<Params> settings = {
      {{"gcr_name", "Classic"}},
      {{"gcr_str", "0"}},
      {{"gcr_str", "100"}},
      {{"gcr_name", "InkSave"}},
      {{"gcr_str", "100"}, {"gcr_start", "0"}, {"gcr_range", "40"}},
      {{"gcr_den_change", "-60"}, {"gcr_str", "80"}},
      {{"gcr_den_change", "60"}, {"gcr_str", "80"}},
      {{"usesmoothblack", "1"}},
      {{"gcr_uca", "100"}, {"gcr_str", "100"}},
      {{"ucr_sel", "100"}, {"gcr_str", "100"}},
      {{"gcr_keep", "20 20 20 10"}, {"gcr_str", "100"}},
      {{"gcr_tac", "260"}, {"gcr_str", "100"}},
      {{"gcr_max_k", "50"}, {"gcr_str", "100"}},
  };
  // Targets: grays and colors the process prints with at most 240 % and 40 % black.
  std::vector<Values> targets = GrayRamp(25, 95, 5);
  // Fixed seed, so the random targets are the same on every run.
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<Values> devices;
  // Rejection sampling: chromatic inks uniform in 0 to 1 and black in 0 to 0.4, keeping only
  // totals up to 2.4; {0.9, 0.8, 0.6, 0.2} sums to 2.5 and is drawn again.
  while (devices.size() < 30) {
    Values d = {u(rng), u(rng), u(rng), 0.4 * u(rng)};
    if (Sum(d) <= 2.4) devices.push_back(d);
  }
  // Both destinations: the measured process and the ICC profile.
  for (const char* to : {"cromalin", kICC}) {
    std::vector<Values> all = targets;
    // Targets printed from real device values lie inside the destination's gamut by construction,
    // so any miss comes from the separation and not from gamut clipping.
    for (const auto& d : devices) all.push_back(Printed(to, d));
    for (const auto& params : settings) {
      std::string name;
      // Builds a readable label of the settings for the trace.
      for (const auto& [k, v] : params) name += k + "=" + v + " ";
      SCOPED_TRACE(std::string(to) + " " + name);
      auto l = Link("lab", to, params);
      ASSERT_TRUE(l);
      double worst = 0;
      Values at;
      for (const auto& lab : all) {
        // Round trip Lab to device to Lab; the worst difference and the Lab where it happens are
        // kept for the failure message.
        const double d = DE00(Printed(to, Run(l, lab)), lab);
        if (d > worst) worst = d, at = lab;
      }
      EXPECT_LT(worst, 1.0) << at[0] << " " << at[1] << " " << at[2];
    }
  }
}

// Raising the strength raises the black and lowers the chromatic inks of
// every gray; the grays keep their color.
TEST_F(Separation, StrengthTradesChromaticInksForBlackOnTheGrayAxis) {
  for (const char* to : {"cromalin", kICC}) {
    SCOPED_TRACE(to);
    std::vector<std::vector<Values>> seps;
    // Strengths ascend, so seps[i] and seps[i - 1] are neighbouring strengths in the checks below.
    for (const char* str : {"0", "25", "50", "75", "100"}) {
      auto l = Link("lab", to, {{"gcr_str", str}});
      ASSERT_TRUE(l);
      std::vector<Values> s;
      for (const auto& lab : GrayRamp(20, 95, 5)) {
        s.push_back(Run(l, lab));
        // At every strength each gray must still print within 1 ΔE00, so the trade of inks does
        // not change the color.
        EXPECT_LT(DE00(Printed(to, s.back()), lab), 1.0) << "L " << lab[0] << " str " << str;
      }
      seps.push_back(s);
    }
    const auto ramp = GrayRamp(20, 95, 5);
    for (std::size_t g = 0; g < ramp.size(); ++g) {
      for (std::size_t i = 1; i < seps.size(); ++i) {
        // Black must not fall and chromatic ink must not rise between neighbouring strengths; the
        // 2e-3 and 6e-3 tolerances absorb small numerical wiggle.
        EXPECT_GE(seps[i][g][3], seps[i - 1][g][3] - 2e-3) << "L " << ramp[g][0];
        EXPECT_LE(CMY(seps[i][g]), CMY(seps[i - 1][g]) + 6e-3) << "L " << ramp[g][0];
      }
      // Grays darker than the black's start gain black that replaces chromatic ink.
      if (ramp[g][0] <= 70) {
        EXPECT_GT(seps.back()[g][3], seps.front()[g][3] + 0.02) << "L " << ramp[g][0];
        EXPECT_LT(CMY(seps.back()[g]), CMY(seps.front()[g]) - 0.05) << "L " << ramp[g][0];
      }
    }
  }
}

// For each limit case the largest total and black over the 300 dark colors must stay under the
// bound, yet come within 0.3 of the total bound.
TEST_F(Separation, InkLimitsHoldOverDarkSaturatedColors) {
  struct Case {
    Params params;
    double maxTotal, maxBlack;
  };
  // Bounds are device fractions: gcr_tac 260 gives 2.6 and gcr_max_k 50 gives 0.5; cases without
  // gcr_tac carry the test's own total bound.
  const std::vector<Case> cases = {
      {{{"gcr_tac", "260"}}, 2.6, 1.0},
      {{{"gcr_tac", "300"}, {"gcr_str", "0"}}, 3.0, 1.0},
      {{{"gcr_max_k", "50"}}, 3.4, 0.5},
      {{{"gcr_max_k", "30"}, {"gcr_tac", "250"}, {"gcr_str", "100"}}, 2.5, 0.3},
      {{{"gcr_name", "InkSave"}}, 3.0, 1.0},
  };
  for (const char* to : {"cromalin", kICC}) {
    // Each case runs under both intents 0 and 1.
    for (int intent : {0, 1}) {
      for (const auto& c : cases) {
        // The trace names only the first parameter of a case.
        SCOPED_TRACE(std::string(to) + " " + c.params.front().first + "=" + c.params.front().second + " intent " +
                     std::to_string(intent));
        auto l = Link("lab", to, c.params, intent);
        ASSERT_TRUE(l);
        double total = 0, black = 0;
        for (const auto& lab : DarkSaturatedGrid()) {
          const Values v = Run(l, lab);
          total = std::max(total, Sum(v));
          black = std::max(black, v[3]);
        }
        EXPECT_LE(total, c.maxTotal);
        EXPECT_LE(black, c.maxBlack);
        // A limit that is respected only by staying far below it would also pass the upper checks;
        // this lower bound rejects that.
        EXPECT_GT(total, c.maxTotal - 0.3);  // the limit is used, not undercut
      }
    }
  }
  // A dark gray needs more than 260 % without black; with the limit black takes over and the color holds.
  for (const char* to : {"cromalin", kICC}) {
    // With strength 0 any black in the held result comes from the limit; 400 % serves as no
    // effective limit for the comparison.
    const auto none = Separate(to, {{"gcr_str", "0"}, {"gcr_tac", "400"}}, {22, 0, 0});
    const auto held = Separate(to, {{"gcr_str", "0"}, {"gcr_tac", "260"}}, {22, 0, 0});
    EXPECT_GT(Sum(none.dev), 2.6) << to;
    EXPECT_LE(Sum(held.dev), 2.6) << to;
    // The coverage the limit removes must come back as at least 0.1 more black, and the gray must
    // still print within 1 ΔE00.
    EXPECT_GT(held.dev[3], none.dev[3] + 0.1) << to;
    EXPECT_LT(DE00(held.printed, {22, 0, 0}), 1.0) << to;
  }
}

// One parameter at a time: two settings, one probe color, what must differ.
TEST_F(Separation, EachBlackGenerationParameterActsAsItsNamePromises) {
  using Check = std::function<void(const Result& a, const Result& b)>;
  // Each case holds two settings, one probe color and a check that compares the two separations.
  struct Case {
    const char* what;
    Params a, b;
    Values lab;
    Check check;
  };
  // Full strength is the base of most cases, so the effect of the other parameter is not hidden by
  // a small black.
  const Params full = {{"gcr_str", "100"}};
  // Copies the base settings and appends the extra pairs after them.
  auto with = [&](Params p, Params more) {
    p.insert(p.end(), more.begin(), more.end());
    return p;
  };
  const std::vector<Case> cases = {
      {"a later start holds black back", with(full, {{"gcr_start", "10"}}), with(full, {{"gcr_start", "60"}}), {60, 0, 0},
       [](const Result& a, const Result& b) { EXPECT_GT(a.dev[3], b.dev[3] + 0.05); }},
      {"light grays before the start have no black", full, with(full, {{"gcr_start", "60"}}), {75, 0, 0},
       [](const Result& a, const Result& b) {
         // Without a start the light gray L 75 gets some black; with start 60 it must get exactly
         // none.
         EXPECT_GT(a.dev[3], 0.01);
         EXPECT_EQ(b.dev[3], 0.0);
       }},
      {"a shorter range reaches full black sooner", full, with(full, {{"gcr_range", "30"}}), {50, 0, 0},
       [](const Result& a, const Result& b) { EXPECT_GT(b.dev[3], a.dev[3] + 0.05); }},
      {"density change bends the black curve", with(full, {{"gcr_den_change", "-60"}}),
       with(full, {{"gcr_den_change", "60"}}), {55, 0, 0},
       [](const Result& a, const Result& b) { EXPECT_GT(a.dev[3], b.dev[3] + 0.05); }},
      {"under-color addition puts chromatic ink back into the shadows", full, with(full, {{"gcr_uca", "100"}}),
       {18, 0, 0},
       [](const Result& a, const Result& b) {
         EXPECT_LT(b.dev[3], a.dev[3] - 0.05);
         EXPECT_GT(CMY(b.dev), CMY(a.dev) + 0.1);
       }},
      {"under-color removal keeps black out of chromatic colors", full, with(full, {{"ucr_sel", "100"}}),
       {35, 25, 30},
       [](const Result& a, const Result& b) { EXPECT_LT(b.dev[3], a.dev[3] - 0.05); }},
      {"under-color removal leaves the grays", full, with(full, {{"ucr_sel", "100"}}), {35, 0, 0},
       [](const Result& a, const Result& b) { EXPECT_NEAR(b.dev[3], a.dev[3], 0.01); }},
      {"keep holds chromatic ink under the black", full, with(full, {{"gcr_keep", "50 50 50 0"}}), {45, 0, 0},
       [](const Result& a, const Result& b) {
         // Without keep the smallest chromatic ink drops below 0.48; with keep 50 every chromatic
         // ink stays at 0.5 within 1e-3, and black shrinks to make room.
         EXPECT_LT(std::min({a.dev[0], a.dev[1], a.dev[2]}), 0.48);
         EXPECT_GE(std::min({b.dev[0], b.dev[1], b.dev[2]}), 0.5 - 1e-3);
         EXPECT_LT(b.dev[3], a.dev[3]);
       }},
      {"keep of the black puts black into light grays", {{"gcr_str", "50"}}, {{"gcr_keep", "0 0 0 15"}}, {85, 0, 0},
       [](const Result& a, const Result& b) {
         // Strength 50 alone leaves L 85 without black; a black keep of 15 forces at least 0.15.
         EXPECT_EQ(a.dev[3], 0.0);
         EXPECT_GE(b.dev[3], 0.15 - 1e-3);
       }},
      {"break leaves out dots smaller than the smallest printable", with(full, {{"gcr_start", "0"}}),
       with(full, {{"gcr_start", "0"}, {"gcr_break", "0 0 0 12"}}), {83, 0, 0},
       [](const Result& a, const Result& b) {
         // The probe is chosen so that, without break, black lies strictly between 0 and 0.12;
         // with a break of 12 it must be either 0 or at least 0.12.
         EXPECT_GT(a.dev[3], 0.0);
         EXPECT_LT(a.dev[3], 0.12);
         EXPECT_TRUE(b.dev[3] == 0.0 || b.dev[3] >= 0.12 - 1e-9) << b.dev[3];
       }},
      {"end CMY caps the chromatic inks of the darkest neutral", {{"gcr_str", "0"}},
       {{"gcr_str", "0"}, {"gcr_end_cmy", "60 55 50"}}, {0, 0, 0},
       [](const Result& a, const Result& b) {
         // Strength 0 puts more than 0.7 cyan into L 0; end CMY 60 55 50 caps the three inks at
         // 0.6, 0.55 and 0.5.
         EXPECT_GT(a.dev[0], 0.7);
         EXPECT_LE(b.dev[0], 0.6 + 1e-6);
         EXPECT_LE(b.dev[1], 0.55 + 1e-6);
         EXPECT_LE(b.dev[2], 0.5 + 1e-6);
       }},
      {"the ink-saving preset takes more black", {{"gcr_name", "Classic"}}, {{"gcr_name", "InkSave"}}, {60, 0, 0},
       [](const Result& a, const Result& b) {
         // InkSave must add more than 0.1 black at L 60 and use less total ink than Classic.
         EXPECT_GT(b.dev[3], a.dev[3] + 0.1);
         EXPECT_LT(Sum(b.dev), Sum(a.dev));
       }},
      {"gcr_mode names the same presets", {{"gcr_name", "InkSave"}}, {{"gcr_mode", "1"}}, {60, 0, 0},
       [](const Result& a, const Result& b) { EXPECT_EQ(a.dev, b.dev); }},
      {"cut back at the ink limit instead of black replacing", {{"gcr_tac", "240"}}, {{"gcr_tac", "240"}, {"ucpl", "1"}},
       {20, 0, 0},
       [](const Result& a, const Result& b) {
         // Both stay within 240 %; black replacement holds the color within 1 ΔE00, while ucpl
         // cuts back with less black and misses it by more than 1.
         EXPECT_LE(Sum(a.dev), 2.4);
         EXPECT_LE(Sum(b.dev), 2.4);
         EXPECT_LT(DE00(a.printed, {20, 0, 0}), 1.0);
         EXPECT_GT(DE00(b.printed, {20, 0, 0}), 1.0);
         EXPECT_LT(b.dev[3], a.dev[3]);
       }},
      {"output channels without black: three-ink separation", {}, {{"Output Channels", "7"}}, {45, 0, 0},
       [](const Result& a, const Result& b) {
         // Output Channels is a bit mask: 7 sets bits 0 to 2, so black is 0 while cyan, magenta
         // and yellow still reach the gray.
         EXPECT_GT(a.dev[3], 0.05);
         EXPECT_EQ(b.dev[3], 0.0);
         EXPECT_LT(DE00(b.printed, {45, 0, 0}), 1.0);
       }},
      {"output channels black alone", {}, {{"Output Channels", "8"}}, {45, 0, 0},
       [](const Result&, const Result& b) {
         // Mask 8 sets only bit 3, so the gray is printed with black alone.
         EXPECT_EQ(CMY(b.dev), 0.0);
         EXPECT_GT(b.dev[3], 0.5);
       }},
  };
  for (const char* to : {"cromalin", kICC}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(to) + ": " + c.what);
      // Both settings probe the same color on the same destination, so any difference comes from
      // the parameter.
      const Result a = Separate(to, c.a, c.lab), b = Separate(to, c.b, c.lab);
      // A refused link gives empty vectors; these asserts stop before the check indexes them.
      ASSERT_EQ(a.dev.size(), 4u);
      ASSERT_EQ(b.dev.size(), 4u);
      c.check(a, b);
    }
  }
}

// Smooth black: no kink where the black sets in.
TEST_F(Separation, SmoothBlackSetsInWithoutAKink) {
  for (const char* to : {"cromalin", kICC}) {
    SCOPED_TRACE(to);
    double bend[2];
    for (int smooth = 0; smooth < 2; ++smooth) {
      // Strength 100 with start 30 and only usesmoothblack switched between 0 and 1.
      auto l = Link("lab", to, {{"gcr_str", "100"}, {"gcr_start", "30"}, {"usesmoothblack", std::to_string(smooth)}});
      ASSERT_TRUE(l);
      std::vector<double> k;
      for (const auto& lab : GrayRamp(40, 90, 2)) k.push_back(Run(l, lab)[3]);
      // The largest change of slope along the ramp.
      bend[smooth] = 0;
      // Largest second difference of black along the ramp; for k = 0, 0, 0.04 it is 0.04, the size
      // of the bend at the onset.
      for (std::size_t i = 1; i + 1 < k.size(); ++i) bend[smooth] = std::max(bend[smooth], std::fabs(k[i + 1] - 2 * k[i] + k[i - 1]));
    }
    // Smooth black must bend less than 60 % as sharply as the plain curve.
    EXPECT_LT(bend[1], 0.6 * bend[0]);
  }
}

// Three ways of asking for black mapping, each made with useb2a=0 so the engine separates, checked
// at black, at L 4 and at white.
TEST_F(Separation, BlackMappingAndBlackPointCompensation) {
  for (const char* to : {"cromalin", kICC}) {
    SCOPED_TRACE(to);
    // The destination's own black, under the engine's separation.
    const Params plain = {{"useb2a", "0"}};
    // The destination's own black as printed by the plain engine separation: the reference for
    // each mapped black.
    const Values black = Separate(to, plain, {0, 0, 0}).printed;
    for (Params p : std::vector<Params>{{{"kmap", "1"}}, {{"nobm", "0"}}, {{"black point compensation", "1"}}}) {
      SCOPED_TRACE(p.front().first);
      // Appends useb2a=0 to each mapping option.
      p.push_back(plain.front());
      const auto none = Separate(to, plain, {0, 0, 0}), mapped = Separate(to, p, {0, 0, 0});
      // The mapped black must reach the destination's black lightness within 1.
      EXPECT_NEAR(mapped.printed[0], black[0], 1.0);
      // Without mapping the darkest source tones all clip to the same black; with it they stay apart.
      const auto none4 = Separate(to, plain, {4, 0, 0}), mapped4 = Separate(to, p, {4, 0, 0});
      // Without mapping, L 0 and L 4 print within 0.3 L of each other; with mapping L 4 must print
      // more than 1 L lighter than L 0.
      EXPECT_NEAR(none4.printed[0], none.printed[0], 0.3);
      EXPECT_GT(mapped4.printed[0], mapped.printed[0] + 1.0);
      // White stays white.
      EXPECT_LT(DE00(Separate(to, p, {100, 0, 0}).printed, {100, 0, 0}), 0.5);
    }
  }
  TCMS_LinkParams par;
  // kmap=1 asks for black mapping while nobm=1 refuses it; the link must be refused with a message
  // naming the conflict.
  par.params = {{"kmap", "1"}, {"nobm", "1"}};
  cms_test::Messages m;
  EXPECT_FALSE(TCMS_ProcLinkNew(ctx, TCMS_ProcNew(ctx, "lab"), TCMS_ProcNew(ctx, "cromalin"), par));
  EXPECT_TRUE(m.Has("different black mappings")) << m.All();
}

TEST_F(Separation, SingleColorBlackPrintsNeutralsWithBlackAlone) {
  for (const char* to : {"cromalin", kICC}) {
    SCOPED_TRACE(to);
    // The neutral L 50 must get zero chromatic ink and print within 0.5 L of its target.
    const auto gray = Separate(to, {{"singlecolorblack", "1"}}, {50, 0, 0});
    EXPECT_EQ(CMY(gray.dev), 0.0);
    EXPECT_NEAR(gray.printed[0], 50.0, 0.5);
    const auto plain = Separate(to, {}, {50, 0, 0});
    // The plain separation of the same gray uses more than 0.5 chromatic ink, so the zero above is
    // the parameter's doing.
    EXPECT_GT(CMY(plain.dev), 0.5);
    // Chromatic colors are separated as usual.
    EXPECT_EQ(Separate(to, {{"singlecolorblack", "1"}}, {50, 30, 10}).dev, Separate(to, {}, {50, 30, 10}).dev);
  }
}

// ICC destinations: the profile's B2A tables by default, the engine's separation on request.
TEST_F(Separation, IccDestinationsSeparateByTheirTablesOrByTheEngine) {
  const Values lab = {50, 0, 0};
  // Default B2A tables, the engine separation, and the engine at full strength; the first two must
  // differ in black by more than 0.02.
  const auto b2a = Separate(kICC, {}, lab), own = Separate(kICC, {{"useb2a", "0"}}, lab);
  const auto heavy = Separate(kICC, {{"gcr_str", "100"}}, lab);
  EXPECT_GT(std::fabs(b2a.dev[3] - own.dev[3]), 0.02);
  EXPECT_GT(heavy.dev[3], own.dev[3] + 0.05);
  // All three must print the gray within 1 ΔE00.
  for (const auto* r : {&b2a, &own, &heavy}) EXPECT_LT(DE00(r->printed, lab), 1.0);
  // An explicit useb2a=1 cannot go with black generation.
  TCMS_LinkParams par;
  // Explicit useb2a=1 together with a black-generation parameter must be refused.
  par.params = {{"useb2a", "1"}, {"gcr_tac", "260"}};
  cms_test::Messages m;
  EXPECT_FALSE(TCMS_ProcLinkNew(ctx, TCMS_ProcNew(ctx, "lab"), TCMS_ProcNew(ctx, kICC), par));
  EXPECT_TRUE(m.Has("useb2a=1")) << m.All();
}

TEST_F(Separation, BackgroundPrintsTheSourcePaper) {
  // All-zero CMYK is unprinted paper in the source profile.
  const Values paper = {0, 0, 0, 0};
  const Values plain = Run(Link(kICC, "calibrator", {}), paper);
  const Values simulated = Run(Link(kICC, "calibrator", {{"bgmc", "Background"}}), paper);
  // Without background simulation, paper maps to at least 0.99 on every calibrator channel.
  for (double v : plain) EXPECT_GT(v, 0.99);
  EXPECT_LT(*std::min_element(simulated.begin(), simulated.end()), 0.98);
  // The simulated paper is the source's paper color.
  const Values srcPaper = Run(Link(kICC, "lab", {}, 4), paper);  // absolute colorimetric
  const Values shown = Run(Link("calibrator", "lab", {}, 4), simulated);
  EXPECT_LT(DE00(shown, srcPaper), 1.0);
}

TEST_F(Separation, GamutMappingTechniqueActsOutsideTheGamut) {
  // The outside color lies beyond the gamut; the inside color must stay accurate under either
  // technique.
  const Values outside = {55, 90, -70}, inside = {60, 10, 10};
  for (const char* to : {"cromalin", kICC}) {
    SCOPED_TRACE(to);
    const Params closest = {{"gamut mapping technique", "Closest"}, {"useb2a", "0"}};
    const Params focus = {{"gamut mapping technique", "Focus"}, {"useb2a", "0"}};
    const auto c = Separate(to, closest, outside), f = Separate(to, focus, outside);
    double d = 0;
    // Largest channel difference between the two techniques over four channels; it must exceed
    // 0.02 for the outside color.
    for (int i = 0; i < 4; ++i) d = std::max(d, std::fabs(c.dev[static_cast<std::size_t>(i)] - f.dev[static_cast<std::size_t>(i)]));
    EXPECT_GT(d, 0.02);
    // Focus keeps the lightness closer (moves towards the gray axis), closest the hue and chroma.
    EXPECT_LT(DE00(Separate(to, closest, inside).printed, inside), 1.0);
    EXPECT_LT(DE00(Separate(to, focus, inside).printed, inside), 1.0);
  }
}

TEST_F(Separation, CmykPolicyPreserveBlackKeepsTheSourceBlack) {
  // Source CMYK with heavy black 0.6 and light chromatic inks.
  const Values src = {0.25, 0.2, 0.2, 0.6};
  auto convert = Link(kICC, "cromalin", {{"gcr_str", "0"}});
  auto keep = Link(kICC, "cromalin", {{"gcr_str", "0"}, {"CMYK Policy", "Preserve Black"}});
  auto keep2 = Link(kICC, "cromalin", {{"gcr_str", "0"}, {"CMYK Policy", "Preserve"}});
  ASSERT_TRUE(convert && keep && keep2);
  const Values target = Printed(kICC, src);
  const Values c = Run(convert, src), k = Run(keep, src);
  // The plain conversion at strength 0 rebuilds the color with less than 0.4 black, while Preserve
  // Black keeps it within 0.08 of 0.6.
  EXPECT_LT(c[3], 0.4);
  EXPECT_NEAR(k[3], 0.6, 0.08);
  // "Preserve" must give exactly the same result as "Preserve Black".
  EXPECT_EQ(Run(keep2, src), k);
  // Both conversions must print within 1 ΔE00 of the color the source values print in the profile.
  EXPECT_LT(DE00(Printed("cromalin", c), target), 1.0);
  EXPECT_LT(DE00(Printed("cromalin", k), target), 1.0);
  // The black alone stays black alone.
  const Values kOnly = Run(keep, {0, 0, 0, 0.5});
  EXPECT_LT(CMY(kOnly), 0.02);
}

TEST_F(Separation, CleanPrimariesAndSecondaries) {
  // Find source colors whose plain conversion brings in other inks.
  auto plain = Link(kICC, "cromalin", {});
  auto clean = Link(kICC, "cromalin", {{"clean primaries", "1"}, {"clean secondaries", "1"}});
  ASSERT_TRUE(plain && clean);
  int dirty = 0;
  // Three primaries and three secondaries; for each, the channels that are zero in the source are
  // summed in both results.
  for (const Values& src : std::vector<Values>{{0.8, 0, 0, 0}, {0, 0.9, 0, 0}, {0, 0, 0.7, 0}, {0.7, 0.8, 0, 0},
                                               {0, 0.6, 0.9, 0}, {0.5, 0, 0.8, 0}}) {
    const Values p = Run(plain, src), c = Run(clean, src);
    double others = 0, cleanOthers = 0;
    for (int i = 0; i < 4; ++i)
      if (src[static_cast<std::size_t>(i)] == 0) {
        others += p[static_cast<std::size_t>(i)];
        cleanOthers += c[static_cast<std::size_t>(i)];
      }
    // Counts sources where the plain conversion adds more than 0.005 of other inks, so the test
    // proves that cleaning has work to do.
    if (others > 0.005) ++dirty;
    // Cleaning must leave every unused ink at exactly zero.
    EXPECT_EQ(cleanOthers, 0.0);
  }
  EXPECT_GT(dirty, 0);
}

// Parameters that cannot act on the processes of a link are named.
TEST_F(Separation, IdleParametersAreReportedByName) {
  struct Case {
    const char* from;
    const char* to;
    Params params;
    const char* message;
  };
  // Each case builds a link that must still succeed, while a message must name the parameter that
  // cannot act on it.
  const std::vector<Case> cases = {
      {"lab", "calibrator", {{"gcr_str", "80"}}, "gcr_str have no effect: black generation needs a four-ink destination"},
      {"lab", "cromalin", {{"udl_maxk", "50"}}, "udl_maxk have no effect: the source lab is no unified process"},
      {"lab", "cromalin", {{"CMYK Policy", "Preserve Black"}}, "CMYK Policy Preserve Black has no effect: lab has no black"},
      {"lab", "calibrator", {{"singlecolorblack", "1"}}, "singlecolorblack has no effect"},
      {"lab", "cromalin", {{"clean primaries", "1"}}, "clean primaries and secondaries have no effect"},
      {"cromalin", "lab", {{"kmap", "1"}}, "black mapping has no effect"},
  };
  for (const auto& c : cases) {
    cms_test::Messages m;
    EXPECT_TRUE(Link(c.from, c.to, c.params));
    EXPECT_TRUE(m.Has(c.message)) << c.message << "\n" << m.All();
  }
  // Black generation asked of an ICC destination that keeps its B2A tables.
  TCMSEngine engine;
  ASSERT_EQ(engine.Start(dir.Path()), 0);
  // Looks for stored links in the writable common folder first, then in the read-only one.
  TProcLinkFac links(engine.Processes(), {dir.Sub("w/cmn"), dir.Sub("r/cmn")}, {});
  TProcLinkPar par;
  par.gcr->str = 0.9;
  cms_test::Messages m;
  EXPECT_TRUE(links.Open("lab", kICC, par));
  EXPECT_TRUE(m.Has("gcr_str have no effect with useb2a=1")) << m.All();
}

// The parameters are part of the stored link's record.
TEST_F(Separation, OtherParametersMakeAnotherStoredLink) {
  // Counts records whose line begins with "[link_0"; rfind with start 0 is a prefix test.
  auto stored = [&]() {
    int n = 0;
    std::ifstream f(dir.Sub("w/cmn/voved_proc_link.res"));
    for (std::string line; std::getline(f, line);)
      if (line.rfind("[link_0", 0) == 0) ++n;
    return n;
  };
  const Values gray = {0.5, 0.5, 0.5};
  // Both strengths are computed fresh and each adds its own record, giving two records.
  const Values a = Run(Link("calibrator", "cromalin", {{"gcr_str", "0"}}), gray);
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "computed");
  const Values b = Run(Link("calibrator", "cromalin", {{"gcr_str", "100"}}), gray);
  EXPECT_EQ(TCMS_ProcLinkOrigin(ctx), "computed");
  EXPECT_EQ(stored(), 2);
  // The stored records really differ: full strength gives more than 0.05 more black.
  EXPECT_GT(b[3], a[3] + 0.05);
  // A fresh context over the same directory has to find the strength-100 link on disk rather than
  // compute it.
  TCMS_Context again;
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(again, dir.Path()), 0);
  TCMS_LinkParams par;
  par.intent = 1;
  par.params = {{"gcr_str", "100"}};
  auto l = TCMS_ProcLinkNew(again, TCMS_ProcNew(again, "calibrator"), TCMS_ProcNew(again, "cromalin"), par);
  ASSERT_TRUE(l);
  EXPECT_EQ(TCMS_ProcLinkOrigin(again), "stored");
  // The stored link must give exactly the same values, and no third record is written.
  EXPECT_EQ(Run(l, gray), b);
  EXPECT_EQ(stored(), 2);
}

TEST(LinkParams, UserUnitsAndRefusals) {
  TProcLinkPar p;
  std::string why;
  // User units become fractions: 80 gives 0.8, "260%" gives 2.6, the comma list's 40 gives 0.4,
  // -20 gives -0.2 and 20 gives 0.2; ucr_sel stays at 30.
  ASSERT_TRUE(ApplyLinkParams(p,
                              {{"gcr_str", "80"}, {"gcr_tac", "260%"}, {"gcr_max_k", "90"}, {"gcr_keep", "10,20,30,40"},
                               {"gcr_end_cmy", "90 80 70"}, {"ucr_sel", "30"}, {"gcr_den_change", "-20"},
                               {"Output Channels", "7"}, {"bgmc", "Background"}, {"gamut mapping technique", "focus"},
                               {"uld_kstart", "20"}},
                              why))
      << why;
  EXPECT_DOUBLE_EQ(p.gcr->str, 0.8);
  EXPECT_DOUBLE_EQ(p.gcr->tac, 2.6);
  EXPECT_DOUBLE_EQ(p.gcr->maxK, 0.9);
  EXPECT_DOUBLE_EQ(p.gcr->keep[3], 0.4);
  EXPECT_DOUBLE_EQ(p.gcr->endCMY[2], 0.7);
  EXPECT_DOUBLE_EQ(p.gcr->ucrSel, 30.0);
  EXPECT_DOUBLE_EQ(p.gcr->denChange, -0.2);
  EXPECT_EQ(p.outputChannels, 7);
  EXPECT_EQ(p.bgmc, 1);
  // The technique name is accepted in lower case and stored in its canonical spelling.
  EXPECT_EQ(p.gamutMapping, "Focus");
  EXPECT_DOUBLE_EQ(p.udlKStart, 0.2);
  EXPECT_EQ(p.useB2A, 0);  // black generation asked: the engine separates
  // A preset goes first wherever it stands; the other values apply to it.
  TProcLinkPar q;
  // The preset is applied first although it comes second, so tac 280 overrides InkSave's total
  // while its strength 0.9 stays.
  ASSERT_TRUE(ApplyLinkParams(q, {{"gcr_tac", "280"}, {"gcr_name", "InkSave"}}, why)) << why;
  EXPECT_EQ(q.gcr->Kind(), "InkSave");
  EXPECT_DOUBLE_EQ(q.gcr->tac, 2.8);
  EXPECT_DOUBLE_EQ(q.gcr->str, 0.9);
  // Link options alone keep the B2A tables.
  TProcLinkPar r;
  // Link options without black generation leave useB2A at 1; kmap=1 sets nobm to 0.
  ASSERT_TRUE(ApplyLinkParams(r, {{"kmap", "1"}, {"bgmc", "0"}}, why));
  EXPECT_EQ(r.useB2A, 1);
  EXPECT_EQ(r.nobm, 0);
  // unknown separates an unrecognized key from a known key with an invalid value.
  struct Bad {
    Params params;
    const char* why;
    bool unknown;
  };
  const std::vector<Bad> bad = {
      {{{"gcr_strength", "50"}}, "unknown link parameter \"gcr_strength\"", true},
      {{{"gcr_str", "150"}}, "gcr_str: expected a strength from 0 to 100", false},
      {{{"gcr_tac", "-5"}}, "gcr_tac: expected a total coverage", false},
      {{{"gcr_keep", "1 2 3"}}, "gcr_keep: expected four coverages", false},
      {{{"gcr_name", "Heavy"}}, "gcr_name: expected Classic or InkSave", false},
      {{{"gcr_name", "Classic"}, {"gcr_mode", "1"}}, "gcr_name and gcr_mode name different presets", false},
      {{{"nobm", "2"}}, "nobm: expected 0 or 1", false},
      {{{"CMYK Policy", "Keep"}}, "CMYK Policy: expected Convert or Preserve Black", false},
      {{{"Output Channels", "1.5"}}, "Output Channels: expected a channel mask", false},
      {{{"useb2a", "1"}, {"gcr_str", "20"}}, "useb2a=1 keeps the destination's own B2A separation", false},
  };
  // Each case starts from a fresh parameter set, and the reason is matched as a substring of why.
  for (const auto& b : bad) {
    TProcLinkPar x;
    bool unknown = false;
    EXPECT_FALSE(ApplyLinkParams(x, b.params, why, &unknown)) << b.why;
    EXPECT_NE(why.find(b.why), std::string::npos) << why;
    EXPECT_EQ(unknown, b.unknown) << b.why;
  }
  // Thirty recognized keys; resolution is not among them.
  EXPECT_EQ(LinkParamKeys().size(), 30u);
  EXPECT_TRUE(IsLinkParamKey("gamut mapping technique"));
  EXPECT_FALSE(IsLinkParamKey("resolution"));
}

}  // namespace

namespace {

using namespace cms;

// Unified processes, parts and multi-ink sources over the engine's processes.
class SeparationProcesses : public ::testing::Test {
 protected:
  // Starts an engine over a copy of the tree and a link factory that builds new links through TCMS
  // and looks in w/cmn before r/cmn.
  void SetUp() override {
    const std::string tree = cms_test::DefaultTree();
    ASSERT_TRUE(platform::PathExists(tree + "/r/cmn/proc/cromalin.prc")) << tree;
    fs::copy(tree + "/r", dir.Sub("r"), fs::copy_options::recursive);
    ASSERT_EQ(engine.Start(dir.Path()), 0);
    const std::vector<std::string> cmn{dir.Sub("w/cmn"), dir.Sub("r/cmn")};
    links = std::make_shared<TProcLinkFac>(engine.Processes(), cmn, std::vector<std::string>{});
    links->Register(std::make_shared<TProcLinkRegAndBuildTCMS>(cmn, std::vector<std::string>{}));
  }
  TProcPtr Cromalin() { return engine.Processes()->Find("cromalin"); }
  // More than four inks makes a kprint header; black sits at index 3 from four inks on, otherwise
  // -1, and the six names are cut to the ink count.
  static TProcHeader Header(const std::string& name, const std::string& subtype, int inks) {
    TProcHeader h;
    h.name = name;
    h.type = inks > 4 ? "kprint" : "print";
    h.subtype = subtype;
    h.nrInks = inks;
    h.kInk = inks >= 4 ? 3 : -1;
    h.inkNames = {"Cyan", "Magenta", "Yellow", "Black", "Orange", "Green"};
    h.inkNames.resize(static_cast<std::size_t>(inks));
    h.groupNames.assign(static_cast<std::size_t>(inks), "process");
    h.complete = 1;
    h.illum = "CIE Illuminant D50";
    return h;
  }
  TProcPtr Unified() {
    // Four-ink unified process with cromalin as its only source, channels mapped one to one.
    auto p = std::make_shared<TProcUnified>(Header("unified_test", "procunified", 4));
    EXPECT_TRUE(p->SetSources({{Cromalin(), "cromalin", {0, 1, 2, 3}}}));
    return p;
  }
  // Five or six inks whose absorptions multiply: a regular table of two steps per ink.
  TProcPtr MultiInk(int inks) {
    // Table of 2^inks corners: each starts at the D50 white and every printed ink scales X, Y and
    // Z by 1 minus its absorption; cyan alone gives 28.926, 70, 74.241.
    auto p = std::make_shared<TProcMC>(Header("multi_ink_" + std::to_string(inks), "mc", inks));
    const double absorb[6][3] = {{0.7, 0.3, 0.1}, {0.2, 0.7, 0.3}, {0.05, 0.1, 0.8},
                                 {0.9, 0.9, 0.9}, {0.1, 0.45, 0.85}, {0.6, 0.2, 0.7}};
    std::vector<XYZ> table;
    for (int i = 0; i < (1 << inks); ++i) {
      XYZ v{96.42, 100.0, 82.49};
      for (int k = 0; k < inks; ++k)
        if (i & (1 << k))
          for (int c = 0; c < 3; ++c) v[static_cast<std::size_t>(c)] *= 1.0 - absorb[k][c];
      table.push_back(v);
    }
    // Two steps per ink, so the table holds only the corners built above.
    EXPECT_TRUE(p->SetTable(2, table));
    return p;
  }
  // Relative colorimetric at fastpri4 resolution; a rejected parameter is reported but the set is
  // still returned.
  TProcLinkPar Par(const Params& params) {
    TProcLinkPar par;
    par.cmatch = kCMatchRelative;
    par.resolution = "fastpri4";
    std::string why;
    EXPECT_TRUE(ApplyLinkParams(par, params, why)) << why;
    return par;
  }
  static Values Conv(const TProcLinkPtr& l, const Values& in) {
    Values out(static_cast<std::size_t>(l->OutChannels()));
    EXPECT_TRUE(l->Convert(in.data(), out.data()));
    return out;
  }
  cms_test::TempDir dir;
  TCMSEngine engine;
  std::shared_ptr<TProcLinkFac> links;
};

TEST_F(SeparationProcesses, UnifiedLinksTakeTheirOwnBlack) {
  TProcPtr uni = Unified(), cro = Cromalin();
  const Values gray = {0.45, 0.35, 0.35, 0.0}, dark = {0.9, 0.85, 0.85, 0.3};
  auto k = [&](const Params& p, const Values& in) {
    auto l = links->Open(uni, cro, Par(p));
    EXPECT_TRUE(l);
    // A refused link returns -1, which fails each comparison below.
    return l ? Conv(l, in)[3] : -1.0;
  };
  EXPECT_GT(k({}, gray), 0.05);
  // Start 70 removes the black of this gray; end 40 adds more than 0.05; maxk 20 caps the dark
  // color's black at 0.2 while it exceeds 0.3 without the cap.
  EXPECT_EQ(k({{"uld_kstart", "70"}}, gray), 0.0);
  EXPECT_GT(k({{"udl_kend", "40"}}, gray), k({}, gray) + 0.05);
  EXPECT_LE(k({{"udl_maxk", "20"}}, dark), 0.2 + 1e-6);
  EXPECT_GT(k({}, dark), 0.3);
  // The same keys leave a link of a process that is not unified alone.
  auto plain = links->Open(cro, cro, Par({})), keyed = links->Open(cro, cro, Par({{"uld_kstart", "70"}}));
  ASSERT_TRUE(plain && keyed);
  // The unified keys must leave a cromalin-to-cromalin link exactly unchanged.
  EXPECT_EQ(Conv(keyed, gray), Conv(plain, gray));
}

TEST_F(SeparationProcesses, UnifiedMultichannelUsesEveryDestinationChannel) {
  TProcPtr uni = Unified(), five = MultiInk(5);
  // An orange the fifth ink prints best.
  const Values orange = {0.0, 0.55, 0.9, 0.0};
  auto l0 = links->Open(uni, five, Par({{"udl_multichannel", "0"}}));
  auto l1 = links->Open(uni, five, Par({{"udl_multichannel", "1"}}));
  ASSERT_TRUE(l0 && l1);
  // Without multichannel the fifth ink stays at exactly 0; with it the orange uses more than 0.05
  // of it.
  EXPECT_EQ(Conv(l0, orange)[4], 0.0);
  EXPECT_GT(Conv(l1, orange)[4], 0.05);
}

TEST_F(SeparationProcesses, OutputChannelsHoldEveryProcessToItsChannels) {
  TProcPtr five = MultiInk(5);
  // Mask 19 is 1 + 2 + 16, so only channels 0, 1 and 4 may carry ink; channels 2 and 3 must be
  // exactly 0.
  auto l = links->Open(engine.Processes()->GetLab(), five, Par({{"Output Channels", "19"}}));  // channels 0, 1, 4
  ASSERT_TRUE(l);
  for (const Values& lab : std::vector<Values>{{60, 30, 40}, {40, -20, -30}, {70, 0, 0}}) {
    const Values v = Conv(l, lab);
    EXPECT_EQ(v[2], 0.0);
    EXPECT_EQ(v[3], 0.0);
  }
}

TEST_F(SeparationProcesses, PartProcessesConvertThroughTheirMastersLink) {
  TProcPtr cro = Cromalin();
  auto part = std::make_shared<TProcPart>(Header("black_and_cyan", "partproc", 2));
  // The part's two channels feed master channels 3 and 0; the others take their fixed values from
  // {0, 0.2, 0, 0}.
  ASSERT_TRUE(part->SetMaster(cro, {3, 0}, {0, 0.2, 0, 0}));
  TProcLinkPtr l = links->Open(part, engine.Processes()->GetLab(), Par({}));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Kind(), "part");
  TProcLinkPtr master = links->Open(cro, engine.Processes()->GetLab(), Par({}));
  ASSERT_TRUE(master);
  // Part input {0.6, 0.3} becomes master {0.3, 0.2, 0, 0.6}: 0.6 to black, 0.3 to cyan, 0.2
  // magenta from the fixed values.
  const Values a = Conv(l, {0.6, 0.3}), b = Conv(master, {0.3, 0.2, 0.0, 0.6});
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(a[static_cast<std::size_t>(i)], b[static_cast<std::size_t>(i)]);
}

// Multi-ink sources: the ink maps' finer tables make colors of a few inks
// more accurate than the table over every ink, and they are stored.
TEST_F(SeparationProcesses, MultiColorDeviceLinksCarryInkMapsAndTheirTables) {
  TProcPtr six = MultiInk(6);
  TProcLinkPar par = Par({});
  // A six-ink source needs the six-ink resolution instead of Par's default.
  par.resolution = "fastpri6";
  auto l = std::dynamic_pointer_cast<TProcLinkPl>(links->Open(six, engine.Processes()->GetLab(), par));
  ASSERT_TRUE(l);
  // Three sub-tables expected; the first two are checked by their channel lists.
  ASSERT_EQ(l->SubTables().size(), 3u);  // the first four inks, then orange and green each with black
  EXPECT_EQ(l->SubTables()[0].channels, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(l->SubTables()[1].channels, (std::vector<int>{4, 3}));
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  double withMaps = 0, fullOnly = 0;
  for (int s = 0; s < 60; ++s) {
    Values in(6, 0.0);
    // Odd samples use the fifth ink with black, even ones the four process inks: the colors of a
    // few inks the ink maps cover.
    if (s % 2) in[4] = u(rng), in[3] = 0.5 * u(rng);
    else in[0] = u(rng), in[1] = u(rng), in[2] = u(rng), in[3] = u(rng);
    double g = 0;
    Values direct(3), table(3), full(3);
    // ConvertDirect is the reference; g receives a further output the test does not use.
    ASSERT_TRUE(l->ConvertDirect(in.data(), direct.data(), g));
    table = Conv(l, in);
    double buf[4];
    // Evaluates only the full table, bypassing the ink maps; the aliasing pointer keeps the link
    // alive while pointing at its table.
    TProcLinkTableWrapper(std::shared_ptr<const TProcLinkRep>(l, l->Table()), 3, true, false).Eval(in.data(), buf);
    full.assign(buf, buf + 3);
    withMaps = std::max(withMaps, DE00(table, direct));
    fullOnly = std::max(fullOnly, DE00(full, direct));
  }
  // The ink maps must at least halve the worst error of the full table.
  EXPECT_LT(withMaps, 0.5 * fullOnly);
  // Stored as a multi-color device link and read back with its ink maps.
  ASSERT_NE(l->StoredAs().find(".mcdl"), std::string::npos);
  // A second factory over the same folders must read the link back from its stored file.
  auto again = std::make_shared<TProcLinkFac>(engine.Processes(), links->CmnFolders(), std::vector<std::string>{});
  again->Register(std::make_shared<TProcLinkRegAndBuildTCMS>(links->CmnFolders(), std::vector<std::string>{}));
  auto s = std::dynamic_pointer_cast<TProcLinkPl>(again->Open(six, engine.Processes()->GetLab(), par));
  ASSERT_TRUE(s);
  EXPECT_EQ(again->LastOrigin(), "stored");
  ASSERT_EQ(s->SubTables().size(), 3u);
  const Values probe = {0, 0, 0, 0.2, 0.7, 0};
  // The stored link with its ink maps must give exactly the same values for an orange-and-black
  // probe.
  EXPECT_EQ(Conv(s, probe), Conv(l, probe));
}

}  // namespace
