// Stored link records: the link database "voved_proc_link.res" of the data
// tree's writable "cmn" folder and the link files it names (input parts: the
// database, then "proclink/link_00001.pl" and "proclink/link_00002.pl"). Links
// between the tree's "calibrator" and "cromalin" processes are opened from
// them, or computed anew when a stored one does not match or is damaged, and
// convert a few samples.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CMS/TCMS.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::ScratchFolder folder;
  static const bool copied = [] {
    std::error_code ec;
    std::filesystem::copy(TINTORA_DATA_TREE "/r", folder / "r",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    return !ec;
  }();
  FUZZ_CHECK(copied);
  std::error_code ec;
  std::filesystem::remove_all(folder / "w", ec);
  const auto parts = fuzz::Parts(data, size, 3);
  folder.Write("w/cmn/voved_proc_link.res", parts[0]);
  folder.Write("w/cmn/proclink/link_00001.pl", parts[1]);
  folder.Write("w/cmn/proclink/link_00002.pl", parts[2]);
  TCMS_Context ctx;
  FUZZ_CHECK(TCMS_InitCMSRootDirSpec(ctx, folder.Path()) == 0);
  const TCMS_Proc rgb = TCMS_ProcNew(ctx, "calibrator"), cmyk = TCMS_ProcNew(ctx, "cromalin");
  FUZZ_CHECK(rgb && cmyk);
  TCMS_LinkParams par;
  par.intent = 1;
  par.resolution = "fastpri6";  // the smallest tables: seeds of a few kilobytes
  for (const auto& [from, to] : {std::pair{rgb, cmyk}, std::pair{cmyk, rgb}}) {
    TCMS_ProcLink link = TCMS_ProcLinkNew(ctx, from, to, par);
    if (!link) continue;
    double in[4 * 4] = {0, 0, 0, 0, 1, 1, 1, 1, 0.2, 0.5, 0.8, 0.1, 0.9, 0.4, 0.6, 0.3};
    double out[4 * 4];
    (void)TCMS_ProcLinkConvert(link, in, out, 4, 0);
    std::uint16_t in16[16], out16[16];
    for (int i = 0; i < 16; ++i) in16[i] = static_cast<std::uint16_t>(in[i] * 65535);
    (void)TCMS_ProcLinkConvert16(link, in16, out16, 4, 0);
  }
  TCMS_Exit(ctx);
  return 0;
}
