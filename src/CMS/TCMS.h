// The color engine's handle interface: processes, links and color
// strategies as shared handles. Calls answer 0 or -1 (or an empty handle),
// report through the engine's message channel and never throw; an empty
// handle makes every call fail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ICC/ICCProf.h"

namespace cms {
class TProc;
class TProcLink;
class TColTransf;
}  // namespace cms

struct TCMS_Library;  // the engine: data tree, processes, links
using TCMS_Context = std::shared_ptr<TCMS_Library>;
using TCMS_Proc = std::shared_ptr<cms::TProc>;
using TCMS_ProcLink = std::shared_ptr<cms::TProcLink>;
using TCMS_Coltransf = std::shared_ptr<cms::TColTransf>;

// Starts the engine on the data tree of the common documents folder
// ("Tintora/km_data_cms_pinetta_v010"), or on the folder "KM_DATA_CMS_V010" names.
int TCMS_Init(TCMS_Context& context);
// Starts the engine on a data tree root (holding r/ and w/).
int TCMS_InitCMSRootDirSpec(TCMS_Context& context, const std::string& root);
void TCMS_Exit(TCMS_Context& context);

TCMS_Proc TCMS_ProcNew(const TCMS_Context& context, const std::string& name);
int TCMS_ProcGetName(const TCMS_Proc& proc, std::string& name);
int TCMS_ProcGetType(const TCMS_Proc& proc, std::string& type);
int TCMS_ProcGetNrInks(const TCMS_Proc& proc);  // -1 for an empty handle
struct TCMS_InkDesc {
  std::string name;   // as the process names it
  std::string group;  // ink group ("rgb", ...)
  bool black = false;
};
int TCMS_ProcGetInkDescriptions(const TCMS_Proc& proc, std::vector<TCMS_InkDesc>& inks);
// ICC processes only.
int TCMS_ProcGetICCHeader(const TCMS_Proc& proc, icc::TICCHead& header);
int TCMS_ProcGetICCDescription(const TCMS_Proc& proc, std::string& description);

// Intent codes of the interface: 0 perceptual, 1 relative colorimetric, 2
// saturation, 3 perceptual, 4 absolute colorimetric, 5 relative colorimetric.
// Black mapping: 0 none, 1 black mapping, 2 black printed as a single color.
struct TCMS_LinkParams {
  std::string illuminant;  // empty: "CIE Illuminant D50"
  std::string observer;    // empty: "2 degree"
  int intent = 0;
  int blackMapping = 0;
  int useB2A = 1;
  int blackPointCompensation = 0;
  std::string gamutMapping;  // "Closest", "Focus" or empty
  std::string blackGeneration;  // "Classic", "InkSave" or empty (the default preset)
  std::string resolution;       // table preset; empty: accurate
  std::string refinementFile;
  int cleanPrimaries = 0, cleanSecondaries = 0;
  // Further link parameters by their link-record keys, in user units
  // (coverages in percent, strengths 0..100; see cms::ApplyLinkParams),
  // applied after the fields above.
  std::vector<std::pair<std::string, std::string>> params;
};
TCMS_ProcLink TCMS_ProcLinkNew(const TCMS_Context& context, const TCMS_Proc& src, const TCMS_Proc& dst,
                               const TCMS_LinkParams& params);
using TCMS_UserConvertFn = std::function<bool(const double* in, double* out)>;
TCMS_ProcLink TCMS_ProcLinkNewUserDefined(const TCMS_Context& context, const TCMS_Proc& src, const TCMS_Proc& dst,
                                          const TCMS_LinkParams& params, TCMS_UserConvertFn fn);
// "stored" (from the link database), "computed" (new, stored now), "direct"
// (converted sample by sample) or "open" (already open); empty on failure.
std::string TCMS_ProcLinkOrigin(const TCMS_Context& context);
// The link's file in the database (empty when not stored).
int TCMS_ProcLinkGetFile(const TCMS_ProcLink& link, std::string& file);

// Sample formats: interleaved (default) or planar channels.
inline constexpr int TCMS_FMT_PLANAR = 1;
// Doubles: device values 0..1, Lab, XYZ (Y = 100), reflectance 0..1; `gamut`
// (optional, `count` values) receives the destination's gamut distances.
int TCMS_ProcLinkConvert(const TCMS_ProcLink& link, const double* in, double* out, int count, int flags,
                         double* gamut = nullptr);
// 16-bit: device values 0..65535; Lab L * 655.35, (a + 128) * 257, (b + 128) * 257;
// XYZ 1.15 fixed point (Y = 100 as 32768); reflectance 0..65535.
int TCMS_ProcLinkConvert16(const TCMS_ProcLink& link, const std::uint16_t* in, std::uint16_t* out, int count,
                           int flags);

// Opens the color strategy `name` ("coltrfrm" folder, extension ".ctr") for
// a source process with the source's ink names, the destination's ink names
// and an intent; extra inks are added to the source inks. Prepares it.
TCMS_Coltransf TCMS_ColtransfNew(const TCMS_Context& context, const std::string& name, const TCMS_Proc& src,
                                 const std::vector<std::string>& srcInks, const std::vector<std::string>& dstInks,
                                 int intent, const std::vector<std::string>& extraInks = {});
int TCMS_ColtransfGetNrOutputs(const TCMS_Coltransf& strategy);
int TCMS_ColtransfConvert(const TCMS_Coltransf& strategy, const double* in, double* out, int count, int flags);
int TCMS_ColtransfConvert16(const TCMS_Coltransf& strategy, const std::uint16_t* in, std::uint16_t* out, int count,
                            int flags);
// Ends a conversion run: logs "Color Strategy Conversion took ... seconds".
int TCMS_ColtransfEnd(const TCMS_Coltransf& strategy);
