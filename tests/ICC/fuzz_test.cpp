// Damaged profiles: real profiles mutated at random (fixed seed, bounded
// iterations) must give messages and failures, never a crash, a hang or an
// oversized allocation (the sanitizer build catches those).
#include <random>

#include "ICC/ICCProf.h"
#include "ICC/internal/bytes.h"
#include "icc_test_util.h"

namespace {

using namespace icc;

// Uses everything a caller can reach on a profile.
void Exercise(const std::string& data) {
  // A damaged profile that does not open is an accepted outcome; only a profile that opens goes on
  // to be exercised.
  TICCDeviceProf p;
  if (!p.OpenMemory(data.data(), data.size(), "fuzz")) return;
  (void)p.Description();
  // A 32-byte buffer may be too small for the name; the call then fails, and that failure is
  // ignored here.
  char name[32];
  (void)p.GetProfileName(name, sizeof name);
  // Each tag is printed, written again and asked for a grid size, so tags that are not tables go
  // through the GridSize failure path.
  for (TSig s : p.TagSigs()) {
    auto t = p.GetTag(s);
    if (!t) continue;
    std::string out;
    t->Print(out);
    (void)t->Write(out);
    std::vector<int> grid;
    (void)p.GridSize(s, grid);
  }
  // Four samples per method: device probes that include values outside 0..1 and ±1e300, and PCS
  // triples that include values far outside Lab ranges.
  const double probes[][4] = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0.3, 0.6, 0.9, 0.2}, {-5, 7, 1e300, -1e300}};
  const double pcs[][3] = {{50, 20, -30}, {100, 0, 0}, {-10, 300, -300}, {1e9, -1e9, 0}};
  std::vector<TICCDeviceMethodPtr> methods;
  // Named methods and ToPcs/FromPcs for intents 0..3 in both PCS kinds all go into one list; null
  // entries are skipped below.
  for (const auto& n : p.MethodNames()) methods.push_back(p.Method(n));
  for (int intent = 0; intent < 4; ++intent)
    for (auto kind : {TPcsKind::Lab, TPcsKind::XYZ}) {
      methods.push_back(p.ToPcs(intent, kind));
      methods.push_back(p.FromPcs(intent, kind));
    }
  for (const auto& m : methods) {
    if (!m) continue;
    // Each buffer holds four interleaved samples of the method's channel count; for a 4-in/3-out
    // method, in has 16 values and out has 12.
    std::vector<double> in(std::size_t(m->InChannels()) * 4), out(std::size_t(m->OutChannels()) * 4);
    for (std::size_t k = 0; k < 4; ++k)
      for (std::size_t c = 0; c < std::size_t(m->InChannels()); ++c)
        in[k * std::size_t(m->InChannels()) + c] = m->InChannels() == 3 && m->Name().find("2A") != std::string::npos
                                                       ? pcs[k][c % 3]
                                                       : probes[k][c % 4];
    // EvalMany runs over all four samples, then Eval runs on the first sample alone, so both entry
    // points see the damaged data.
    m->EvalMany(in.data(), out.data(), 4);
    m->Eval(in.data(), out.data());
  }
  std::string saved;
  // Saving a damaged profile and reopening the result tests the writer as well; whether the reopen
  // succeeds does not matter.
  if (p.SaveToMemory(saved)) {
    TICCDeviceProf q;
    (void)q.OpenMemory(saved.data(), saved.size());
  }
}

TEST(Fuzz, MutatedRealProfilesNeverCrash) {
  std::vector<std::string> sources;
  for (const char* p : {"/usr/share/color/icc/sRGB.icc", "/usr/share/color/icc/colord/sRGB.icc",
                        "/usr/share/color/icc/Gray-CIE_L.icc", "/usr/share/color/icc/CineLogCurve.icc",
                        "/usr/share/color/icc/colord/Crayons.icc", "/usr/share/color/argyll/ref/sRGB.icm"}) {
    // A missing profile fails the test instead of skipping it.
    ASSERT_TRUE(icc_test::Exists(p)) << p << " not installed";
    sources.push_back(icc_test::ReadAll(p));
  }
  ASSERT_TRUE(icc_test::Exists(icc_test::CmykProfile())) << "data tree not built";
  sources.push_back(icc_test::ReadAll(icc_test::CmykProfile()));
  icc_test::Messages quiet;
  // The fixed seed makes the mutation sequence repeatable from run to run.
  std::mt19937 rng(20261213);
  const int kIterations = 250;
  for (const auto& src : sources) {
    // The tag count is read from bytes 128..131 of the unmutated source and is reused for every
    // iteration, even after mutations change that field in the copy.
    const std::uint32_t count = icc::internal::U32(reinterpret_cast<const std::uint8_t*>(src.data()) + 128);
    for (int it = 0; it < kIterations; ++it) {
      std::string d = src;
      // pick(n) draws uniformly from 0..n-1.
      auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
      // it % 6 cycles through six kinds of mutation; of 250 iterations, kinds 0..3 run 42 times
      // and kinds 4 and 5 run 41 times.
      switch (it % 6) {
        case 0:  // random bytes anywhere
          for (int k = 0; k < 8; ++k) d[pick(d.size())] = char(rng());
          break;
        case 1:  // truncation
          d.resize(pick(d.size()));
          break;
        case 2: {  // a tag entry's offset or size set to an extreme
          // Tag entries start at 132 and take 12 bytes each; +4 selects the offset field and +8
          // the size field, so entry 2's size lies at 132+24+4+4 = 164. Using max(count, 1) avoids
          // calling pick(0).
          std::size_t e = 132 + 12 * pick(std::max<std::uint32_t>(count, 1)) + 4 + 4 * pick(2);
          static const std::uint32_t extremes[] = {0, 1, 0x7fffffff, 0xffffffff, 0xfffffff0, 128, 132};
          std::string v;
          icc::internal::PutU32(v, extremes[pick(7)]);
          // The value is written only when all four bytes fit inside a copy that may be shorter.
          if (e + 4 <= d.size()) d.replace(e, 4, v);
          break;
        }
        case 3: {  // counts inside tag data (channels, grid points, entries) blown up
          // Only the entry's offset field is read, and it comes from the copy being mutated.
          std::size_t e = 132 + 12 * pick(std::max<std::uint32_t>(count, 1));
          if (e + 12 > d.size()) break;
          std::uint32_t off = icc::internal::U32(reinterpret_cast<const std::uint8_t*>(d.data()) + e + 4);
          for (int k = 0; k < 3; ++k) {
            // The three bytes land in the 48 bytes after the tag's first 8 bytes (type signature
            // and reserved field); the first is set to 0xff so that some count is surely large.
            std::size_t at = std::size_t(off) + 8 + pick(48);
            if (at < d.size()) d[at] = char(k == 0 ? 0xff : rng());
          }
          break;
        }
        case 4:  // header fields
          // Only bytes 0..131 are hit, which covers the header and the tag-count field at
          // 128..131.
          for (int k = 0; k < 3; ++k) d[pick(132)] = char(rng());
          break;
        default: {  // a tag's data overlapping another's: copy an entry over another
          // At least two entries are needed; a and b can still be equal, and then the copy changes
          // nothing.
          if (count < 2) break;
          std::size_t a = 132 + 12 * pick(count), b = 132 + 12 * pick(count);
          // Eight bytes (offset and size) are copied from entry a onto entry b, so two signatures
          // point at the same data.
          if (a + 12 <= d.size() && b + 12 <= d.size()) d.replace(b + 4, 8, d.substr(a + 4, 8));
          break;
        }
      }
      Exercise(d);
    }
  }
  // The test passes by reaching this line; every check it makes is the absence of a crash or a
  // hang.
  SUCCEED();
}

}  // namespace
