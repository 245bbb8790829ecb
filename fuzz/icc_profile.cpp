// ICC profiles: parse, read every tag, evaluate a few values to the
// connection space and back by every intent and both connection spaces (and
// through every method the profile offers), then save and read the saved
// profile again.
#include <cstdint>
#include <string>
#include <vector>

#include "ICC/ICCProf.h"
#include "fuzz_support.h"

namespace {

void Evaluate(const icc::TICCDeviceMethodPtr& m, bool fromPcs) {
  if (!m || !m->Ok()) return;
  static const double kDevice[] = {0, 1, 0.3, 0.6, 0.9, 0.2, -5, 7, 1e300, -1e300};
  static const double kPcs[] = {50, 20, -30, 100, 0, 0, -10, 300, -300, 1e9};
  const double* probe = fromPcs ? kPcs : kDevice;
  constexpr std::size_t kSets = 4;
  const auto in = static_cast<std::size_t>(m->InChannels()), out = static_cast<std::size_t>(m->OutChannels());
  std::vector<double> values(in * kSets), results(out * kSets + 1);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = probe[i % 10];
  (void)m->EvalMany(values.data(), results.data(), kSets);
  (void)m->Eval(values.data(), results.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  icc::TICCDeviceProf p;
  if (!p.OpenMemory(data, size, "fuzz")) return 0;
  (void)p.Description();
  char name[32];
  (void)p.GetProfileName(name, sizeof name);
  for (icc::TSig s : p.TagSigs()) {
    auto tag = p.GetTag(s);
    if (!tag) continue;
    std::string text;
    tag->Print(text);
    (void)tag->Write(text);
    std::vector<int> grid;
    (void)p.GridSize(s, grid);
  }
  for (int intent = 0; intent < 4; ++intent)
    for (auto pcs : {icc::TPcsKind::Lab, icc::TPcsKind::XYZ}) {
      Evaluate(p.ToPcs(intent, pcs), false);
      Evaluate(p.FromPcs(intent, pcs), true);
    }
  for (const auto& n : p.MethodNames()) Evaluate(p.Method(n), n.find("2A") != std::string::npos);
  Evaluate(p.GamutCheck(icc::TPcsKind::Lab), true);
  icc::TXYZNumber black;
  (void)p.MediaBlack(black);
  std::string saved;
  if (p.SaveToMemory(saved)) {
    icc::TICCDeviceProf again;
    FUZZ_CHECK(again.OpenMemory(saved.data(), saved.size(), "saved"));
  }
  return 0;
}
