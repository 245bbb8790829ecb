// Color strategy files (".ctr" of the data tree's "coltrfrm" folders): the
// input is opened as a strategy for the data tree's "cromalin" process, and
// when it prepares, a few samples are converted through it.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CMS/TCMS.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  static TCMS_Context ctx = [] {
    std::error_code ec;
    std::filesystem::copy(TINTORA_DATA_TREE "/r", folder / "r",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    TCMS_Context c;
    FUZZ_CHECK(!ec && TCMS_InitCMSRootDirSpec(c, folder.Path()) == 0);
    return c;
  }();
  static const TCMS_Proc src = TCMS_ProcNew(ctx, "cromalin");
  FUZZ_CHECK(src);
  folder.Write("w/coltrfrm/fuzz.ctr", fuzz::Text(data, size));
  const std::vector<std::string> inks = {"Cyan", "Magenta", "Yellow", "Black"};
  TCMS_Coltransf ct = TCMS_ColtransfNew(ctx, "fuzz", src, inks, inks, 1, {"Orange"});
  if (!ct) return 0;
  const int outputs = TCMS_ColtransfGetNrOutputs(ct);
  FUZZ_CHECK(outputs >= 0 && outputs <= 64);
  // Four samples of the five source inks (room for more).
  double in[4 * 16];
  std::uint16_t in16[4 * 16];
  for (int i = 0; i < 4 * 16; ++i) {
    in[i] = (i * 7 % 11) / 10.0;
    in16[i] = static_cast<std::uint16_t>(in[i] * 65535);
  }
  std::vector<double> out(static_cast<std::size_t>(outputs) * 4 + 1);
  std::vector<std::uint16_t> out16(out.size());
  (void)TCMS_ColtransfConvert(ct, in, out.data(), 4, 0);
  (void)TCMS_ColtransfConvert16(ct, in16, out16.data(), 4, 0);
  (void)TCMS_ColtransfEnd(ct);
  return 0;
}
