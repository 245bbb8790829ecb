// tintora-procgen: writes the generated processes of the default data tree
// into a cmn folder: the measurement file of "cromalin" (FOGRA39L primaries
// and single-ink wedges, duplicates averaged) and the process files of
// "calibrator" and "cromalin".
//   tintora-procgen --cmn DIR [--ti3 FOGRA39L.ti3]
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CMS/MeasFile.h"
#include "CMS/Proc.h"
#include "REUSE/files.h"
#include "platform/platform.h"

namespace {

// One parsed data row: the four device values as written in the file (percent) and the measured
// XYZ.
struct Patch {
  std::array<double, 4> cmyk;
  std::array<double, 3> xyz;
};

// Only rows between a BEGIN_DATA line and END_DATA are used. Each row needs an id followed by four
// device values and three XYZ values in that fixed order, and rows that do not parse are skipped.
// Returns false if the file cannot be read or no row parsed.
bool ReadTi3(const std::string& path, std::vector<Patch>& out) {
  auto text = km::ReadFile(path);
  if (!text) return false;
  std::istringstream in(*text);
  std::string line;
  bool data = false;
  while (std::getline(in, line)) {
    // The second test is needed because "BEGIN_DATA_FORMAT" also starts with "BEGIN_DATA".
    if (line.rfind("BEGIN_DATA", 0) == 0 && line.rfind("BEGIN_DATA_FORMAT", 0) != 0) {
      data = true;
      continue;
    }
    if (line.rfind("END_DATA", 0) == 0) data = false;
    if (!data) continue;
    std::istringstream ls(line);
    std::string id;
    Patch p;
    if (ls >> id >> p.cmyk[0] >> p.cmyk[1] >> p.cmyk[2] >> p.cmyk[3] >> p.xyz[0] >> p.xyz[1] >> p.xyz[2]) out.push_back(p);
  }
  return !out.empty();
}

// Mean XYZ of the patches with exactly these values; false when none.
bool Mean(const std::vector<Patch>& ps, const std::array<double, 4>& cmyk, cms::XYZ& out) {
  // Values are compared exactly as doubles, and repeated patches are averaged.
  int n = 0;
  out = {0, 0, 0};
  for (const auto& p : ps)
    if (p.cmyk == cmyk) {
      for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(c)] += p.xyz[static_cast<std::size_t>(c)];
      ++n;
    }
  if (!n) return false;
  for (auto& v : out) v /= n;
  return true;
}

bool WriteProc(const cms::TProc& p, const std::string& cmn) {
  std::string s;
  if (!p.Write(s)) return false;
  // The result of MakeDirectories is not checked here, so a folder that cannot be made shows up as
  // a failed write.
  platform::MakeDirectories(platform::JoinPath(cmn, "proc"));
  return km::WriteFileAtomically(platform::JoinPath(cmn, "proc/" + cms::EncodeProcName(p.Name()) + ".prc"), s);
}

}  // namespace

int main(int argc, char** argv) {
  std::string cmn, ti3;
  // Arguments are read in pairs, so an unknown option is skipped together with its value, and a
  // trailing lone argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--cmn") cmn = argv[i + 1];
    else if (a == "--ti3") ti3 = argv[i + 1];
  }
  if (cmn.empty()) {
    std::fprintf(stderr, "usage: tintora-procgen --cmn DIR [--ti3 FILE]\n");
    return 2;
  }
  // sRGB primaries adapted to D50 (Bradford), white Y = 100.
  const cms::XYZ prim[3] = {{43.60747, 22.25045, 1.39322}, {38.50649, 71.68786, 9.71045}, {14.30804, 6.06169, 71.41733}};
  auto cal = cms::TProcXYZDev::MakeMonitor("calibrator", prim, {0, 0, 0}, 0.0);
  if (!cal || !WriteProc(*cal, cmn)) {
    std::fprintf(stderr, "tintora-procgen: cannot write calibrator\n");
    return 1;
  }
  // Without --ti3 only the calibrator is written.
  if (ti3.empty()) return 0;
  std::vector<Patch> patches;
  if (!ReadTi3(ti3, patches)) {
    std::fprintf(stderr, "tintora-procgen: cannot read %s\n", ti3.c_str());
    return 1;
  }
  cms::TPrintMeasurement m;
  m.inks = 4;
  m.inkNames = {"Cyan", "Magenta", "Yellow", "Black"};
  // Wedge steps measured for every ink alone.
  const double steps[] = {0, 2, 3, 5, 7, 10, 15, 20, 25, 30, 40, 50, 60, 70, 75, 80, 85, 90, 95, 98, 100};
  for (double s : steps) m.percentages.push_back(s / 100.0);
  for (int j = 0; j < 16; ++j) {
    std::array<double, 4> c{};
    // Bit i of j set means ink i is at 0, clear means 100. So j=0 gives 100,100,100,100, j=14
    // gives cyan alone and j=15 gives paper; primaries are stored in j order.
    for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>(i)] = (j >> i) & 1 ? 0.0 : 100.0;
    cms::XYZ x;
    if (!Mean(patches, c, x)) {
      std::fprintf(stderr, "tintora-procgen: primary %d missing in %s\n", j, ti3.c_str());
      return 1;
    }
    m.primaries.push_back(x);
  }
  // 4 inks × 21 steps give 84 wedges in ink-major order, where step 0 of each ink is the paper
  // patch. Lookups use percent values while percentages are stored as fractions.
  for (int i = 0; i < 4; ++i)
    for (double s : steps) {
      std::array<double, 4> c{};
      c[static_cast<std::size_t>(i)] = s;
      cms::XYZ x;
      if (!Mean(patches, c, x)) {
        std::fprintf(stderr, "tintora-procgen: wedge step %g of ink %d missing\n", s, i);
        return 1;
      }
      m.wedges.push_back(x);
    }
  // The measurement file is written before MakePrint, which is given its name and this cmn folder.
  platform::MakeDirectories(platform::JoinPath(cmn, "meas"));
  if (!km::WriteFileAtomically(platform::JoinPath(cmn, "meas/cromalin.mea"), cms::FormatMeasurement(m))) return 1;
  cms::TProcContext ctx;
  ctx.cmnFolders = {cmn};
  auto cro = cms::TProcXYZDev::MakePrint("cromalin", "cromalin.mea", ctx);
  if (!cro) return 1;
  cro->Header().measCondition = "FOGRA39";
  cro->Header().groupNames = {"process", "process", "process", "process"};
  return WriteProc(*cro, cmn) ? 0 : 1;
}
