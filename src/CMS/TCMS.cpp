// The handle interface over the engine: nothing thrown crosses it.
#include "CMS/TCMS.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "CMS/CMSEngine.h"
#include "CMS/ColTransf.h"
#include "CMS/ProcICC.h"
#include "CMS/ProcLinkFac.h"
#include "REUSE/guard.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

// The state behind a context: the engine, the link factory built over the engine's processes, the
// data root it was started from, and the debug switch, which is read once when the library is
// created.
struct TCMS_Library {
  cms::TCMSEngine engine;
  // Set before the library is handed out, so every context that TCMS_InitCMSRootDirSpec fills has
  // a link factory.
  std::shared_ptr<cms::TProcLinkFac> links;
  std::string root;
  bool debug = false;
};

namespace {

// A setting counts as on only when it exists and atoi gives a positive number: "1" or "2" are on;
// "0", "-1", an absent setting or text such as "yes" (atoi gives 0) are off.
bool EnvOn(const char* name) {
  auto v = platform::GetSetting(name);
  return v && std::atoi(v->c_str()) > 0;
}

// Traces only when a library exists and its debug switch was on at initialisation.
void Debug(const TCMS_Library* lib, const char* call) {
  if (lib && lib->debug) km::Trace(std::string("TCMS: ") + call);
}

// Always returns -1, so callers can return its result directly. TCMS_ENABLE_ERROR is read again on
// every failure, not cached.
int Fail(const char* call) {
  // The engine has reported the reason; the error switch repeats it on the trace channel.
  if (EnvOn("TCMS_ENABLE_ERROR")) km::Trace(std::string("TCMS error in ") + call + ": " + km::LastErrorText());
  return -1;
}

// Does no checking of its own. MakePar and TCMS_ColtransfNew reject -1 before calling it.
int ToCMatch(int intent) {
  if (intent == 0) return cms::kCMatchPerceptual;
  if (intent == 1) return cms::kCMatchRelative;
  return intent;
}

}  // namespace

// The context is cleared first and filled only at the very end. A failure at any step leaves it
// empty rather than holding the previous library.
int TCMS_InitCMSRootDirSpec(TCMS_Context& context, const std::string& root) {
  return km::Guard("TCMS_InitCMSRootDirSpec", -1, [&]() -> int {
    context.reset();
    auto lib = std::make_shared<TCMS_Library>();
    lib->debug = EnvOn("TCMS_ENABLE_DEBUG");
    Debug(lib.get(), "TCMS_InitCMSRootDirSpec");
    // An empty root fails before the engine is started. Any nonzero result from Start also fails.
    if (root.empty() || lib->engine.Start(root) != 0) return Fail("TCMS_InitCMSRootDirSpec");
    auto procs = lib->engine.Processes();
    // The writable "w" tree comes first and the read-only "r" tree second.
    // TProcLinkRegAndBuildTCMS expects this order and writes only to the first folder.
    const std::vector<std::string> cmn{platform::JoinPath(root, "w/cmn"), platform::JoinPath(root, "r/cmn")};
    const std::vector<std::string> ctr{platform::JoinPath(root, "w/coltrfrm"), platform::JoinPath(root, "r/coltrfrm")};
    lib->links = std::make_shared<cms::TProcLinkFac>(procs, cmn, ctr);
    // The databases get the same folders as the factory, so links stored by one Open are found by
    // later ones.
    lib->links->Register(std::make_shared<cms::TProcLinkRegAndBuildTCMS>(cmn, ctr));
    lib->root = root;
    context = std::move(lib);
    return 0;
  });
}

int TCMS_Init(TCMS_Context& context) {
  return km::Guard("TCMS_Init", -1, [&]() -> int {
    // A nonempty KM_DATA_CMS_V010 setting names the root. Otherwise the fixed folder under the
    // common documents folder is used.
    std::string root = platform::GetSettingOr("KM_DATA_CMS_V010", "");
    if (root.empty())
      root = platform::JoinPath(platform::JoinPath(platform::CommonDocumentsFolder(), "Tintora"), "km_data_cms_pinetta_v010");
    return TCMS_InitCMSRootDirSpec(context, root);
  });
}

// Resetting drops only this handle's reference. The library lives on while another copy of the
// context still shares it.
void TCMS_Exit(TCMS_Context& context) {
  km::GuardVoid("TCMS_Exit", [&] { context.reset(); });
}

// A missing context returns null with its own message. A name the engine's processes don't know
// returns null after Fail traces the engine's reason.
TCMS_Proc TCMS_ProcNew(const TCMS_Context& context, const std::string& name) {
  return km::Guard("TCMS_ProcNew", TCMS_Proc(), [&]() -> TCMS_Proc {
    if (!context) {
      KM_ERROR("TCMS_ProcNew : no engine");
      return nullptr;
    }
    Debug(context.get(), "TCMS_ProcNew");
    auto p = context->engine.Processes()->Find(name);
    if (!p) Fail("TCMS_ProcNew");
    return p;
  });
}

// A null process returns -1 before any work is guarded.
int TCMS_ProcGetName(const TCMS_Proc& proc, std::string& name) {
  if (!proc) return -1;
  return km::Guard("TCMS_ProcGetName", -1, [&]() -> int {
    name = proc->Name();
    return 0;
  });
}

// Same contract as TCMS_ProcGetName: -1 for a null process, else the type and 0.
int TCMS_ProcGetType(const TCMS_Proc& proc, std::string& type) {
  if (!proc) return -1;
  return km::Guard("TCMS_ProcGetType", -1, [&]() -> int {
    type = proc->Type();
    return 0;
  });
}

// Unguarded: -1 for a null process, else the channel count as the process reports it.
int TCMS_ProcGetNrInks(const TCMS_Proc& proc) { return proc ? proc->Channels() : -1; }

// Gives one description per channel, even when the process names fewer inks. For example, the
// fifth channel of a process with four ink names becomes "Ch5". Its group stays empty, and only
// the channel equal to KInk() is marked black.
int TCMS_ProcGetInkDescriptions(const TCMS_Proc& proc, std::vector<TCMS_InkDesc>& inks) {
  if (!proc) return -1;
  return km::Guard("TCMS_ProcGetInkDescriptions", -1, [&]() -> int {
    inks.clear();
    const auto& names = proc->InkNames();
    const auto& groups = proc->GroupNames();
    for (int i = 0; i < proc->Channels(); ++i) {
      TCMS_InkDesc d;
      d.name = i < static_cast<int>(names.size()) ? names[static_cast<std::size_t>(i)] : "Ch" + std::to_string(i + 1);
      if (i < static_cast<int>(groups.size())) d.group = groups[static_cast<std::size_t>(i)];
      d.black = i == proc->KInk();
      inks.push_back(std::move(d));
    }
    return 0;
  });
}

// Only ICC device processes have a header. A null process also fails here, because the
// dynamic_cast of a null pointer gives null.
int TCMS_ProcGetICCHeader(const TCMS_Proc& proc, icc::TICCHead& header) {
  auto* p = dynamic_cast<const cms::TProcICCDev*>(proc.get());
  if (!p) {
    KM_ERROR("Could not get the header data of the ICC profile \n");
    return -1;
  }
  header = p->ICCHeader();
  return 0;
}

// An ICC process whose description is empty is reported as a failure, with the same message as a
// non-ICC process.
int TCMS_ProcGetICCDescription(const TCMS_Proc& proc, std::string& description) {
  auto* p = dynamic_cast<const cms::TProcICCDev*>(proc.get());
  if (!p) {
    KM_ERROR("Could not get the ProfileDescription Tag of the ICC profile \n");
    return -1;
  }
  return km::Guard("TCMS_ProcGetICCDescription", -1, [&]() -> int {
    description = p->ICCDescription();
    if (description.empty()) {
      KM_ERROR("Could not get the ProfileDescription Tag of the ICC profile \n");
      return -1;
    }
    return 0;
  });
}

namespace {

// A CIE connection space relative to the white of a named illuminant ("lab_NAME",
// "xyz_NAME") names the conditions of a link that names none.
std::string IlluminantOfEnds(const TCMS_Proc& src, const TCMS_Proc& dst) {
  // The source is checked before the destination. The first end that is a CIE space (no device
  // values, not spectral) with a nonempty illuminant other than the default (compared ignoring
  // case) decides. If neither qualifies, the default is used.
  for (const auto* p : {src.get(), dst.get()})
    if (p && !p->HasDeviceValues() && p->Type() != "spec" && !p->Illuminant().empty() &&
        !km::EqualsNoCase(p->Illuminant(), cms::kDefaultIlluminant))
      return p->Illuminant();
  return cms::kDefaultIlluminant;
}

// Checks come first, in order: intent, black mapping range, then observer; each failure leaves a
// message. The fields are filled after that, and the user's key list is applied last, so its keys
// override everything set before.
bool MakePar(const TCMS_LinkParams& in, const TCMS_Proc& src, const TCMS_Proc& dst, const char* call,
             cms::TProcLinkPar& par) {
  if (in.intent == -1) {
    KM_ERROR("%s : illegal rendering intent", call);
    return false;
  }
  if (in.blackMapping < 0 || in.blackMapping > 2) {
    KM_ERROR("%s : illegal blackmapping parameter", call);
    return false;
  }
  par.cmatch = ToCMatch(in.intent);
  par.illum = in.illuminant.empty() ? IlluminantOfEnds(src, dst) : in.illuminant;
  par.observer = in.observer.empty() ? cms::kDefaultObserver : in.observer;
  // The observer is checked by building it; a nonzero status means the name is unknown.
  if (kcms::TObserver(par.observer).Status() != 0) {
    KM_ERROR("%s : unknown observer %s (\"2 degree\" or \"10 degree\")", call, par.observer.c_str());
    return false;
  }
  // Exactly one of the three flags is set: 0 gives nobm, 1 gives kmap, 2 gives singleColorBlack.
  // nobm is written explicitly because its default is 1.
  par.nobm = in.blackMapping == 0;
  par.kmap = in.blackMapping == 1;
  par.singleColorBlack = in.blackMapping == 2;
  par.useB2A = in.useB2A;
  par.bpc = in.blackPointCompensation;
  par.gamutMapping = in.gamutMapping;
  // An empty name keeps whatever black generation TProcLinkPar's constructor chose.
  if (!in.blackGeneration.empty()) {
    par.gcr = cms::TProcLinkGCRParFac::Create(in.blackGeneration);
    if (!par.gcr) {
      KM_ERROR("%s : unknown black generation %s", call, in.blackGeneration.c_str());
      return false;
    }
  }
  // An empty resolution passes and is later chosen from the processes. A nonempty one must be a
  // known preset.
  if (!in.resolution.empty() && cms::PresetGridPoints(in.resolution) == 0) {
    KM_ERROR("%s : unknown table resolution %s", call, in.resolution.c_str());
    return false;
  }
  par.resolution = in.resolution;
  par.refinementFile = in.refinementFile;
  par.cleanPrimaries = in.cleanPrimaries;
  par.cleanSecondaries = in.cleanSecondaries;
  std::string why;
  // A separation key in the list turns useB2A off even when the caller asked for B2A tables.
  if (!cms::ApplyLinkParams(par, in.params, why)) {
    KM_ERROR("%s : %s", call, why.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Parameter errors return null with MakePar's message and no Fail trace. Only a failed Open calls
// Fail. Open decides between a stored, computed or direct link, which LastOrigin reports.
TCMS_ProcLink TCMS_ProcLinkNew(const TCMS_Context& context, const TCMS_Proc& src, const TCMS_Proc& dst,
                               const TCMS_LinkParams& params) {
  return km::Guard("TCMS_ProcLinkNew", TCMS_ProcLink(), [&]() -> TCMS_ProcLink {
    if (!context || !src || !dst) {
      KM_ERROR("TCMS_ProcLinkNew : Cannot find source or destination process");
      return nullptr;
    }
    Debug(context.get(), "TCMS_ProcLinkNew");
    cms::TProcLinkPar par;
    if (!MakePar(params, src, dst, "TCMS_ProcLinkNew", par)) return nullptr;
    auto link = context->links->Open(src, dst, par);
    if (!link) Fail("TCMS_ProcLinkNew");
    return link;
  });
}

// The link's parameters carry the mapped intent and otherwise TProcLinkPar's defaults. The black
// mapping is only range-checked.
TCMS_ProcLink TCMS_ProcLinkNewUserDefined(const TCMS_Context& context, const TCMS_Proc& src, const TCMS_Proc& dst,
                                          const TCMS_LinkParams& params, TCMS_UserConvertFn fn) {
  return km::Guard("TCMS_ProcLinkNewUserDefined", TCMS_ProcLink(), [&]() -> TCMS_ProcLink {
    if (!context || !src || !dst) {
      KM_ERROR("TCMS_ProcLinkNewUserDefined : Cannot find source or destination process");
      return nullptr;
    }
    if (params.blackMapping < 0 || params.blackMapping > 2) {
      KM_ERROR("TCMS_ProcLinkNewUserDefined : illegal blackmapping parameter");
      return nullptr;
    }
    cms::TProcLinkPar par;
    par.cmatch = ToCMatch(params.intent);
    return context->links->NewUserDefined(src, dst, par, std::move(fn));
  });
}

// Returns the origin of the context's most recent Open, or an empty string without a context.
std::string TCMS_ProcLinkOrigin(const TCMS_Context& context) {
  return km::Guard("TCMS_ProcLinkOrigin", std::string(), [&] {
    return context && context->links ? context->links->LastOrigin() : std::string();
  });
}

// A null link returns -1 before any work is guarded.
int TCMS_ProcLinkGetFile(const TCMS_ProcLink& link, std::string& file) {
  if (!link) return -1;
  return km::Guard("TCMS_ProcLinkGetFile", -1, [&] {
    file = link->StoredAs();
    return 0;
  });
}

namespace {

// Planar samples (each channel's values one after the other) through an
// interleaved conversion `convert(in, out, count, first)`, a block at a time.
template <class T, class F>
bool ThroughInterleaved(const T* in, T* out, int count, int ni, int no, F&& convert) {
  // Samples move in blocks of 256 through two buffers allocated once. For example, count 600 gives
  // blocks of 256, 256 and 88; the last has m = 88 and s0 = 512. Planar value c of sample s sits
  // at c * count + s.
  constexpr int kBlock = 256;
  std::vector<T> a(static_cast<std::size_t>(kBlock * ni)), b(static_cast<std::size_t>(kBlock * no));
  for (int s0 = 0; s0 < count; s0 += kBlock) {
    const int m = std::min(kBlock, count - s0);
    for (int s = 0; s < m; ++s)
      for (int c = 0; c < ni; ++c)
        a[static_cast<std::size_t>(s * ni + c)] = in[static_cast<std::size_t>(c) * count + s0 + s];
    // The first failing block stops the loop. Blocks converted before it have already been written
    // to `out`.
    if (!convert(a.data(), b.data(), static_cast<std::size_t>(m), s0)) return false;
    for (int s = 0; s < m; ++s)
      for (int c = 0; c < no; ++c)
        out[static_cast<std::size_t>(c) * count + s0 + s] = b[static_cast<std::size_t>(s * no + c)];
  }
  return true;
}

}  // namespace

int TCMS_ProcLinkConvert(const TCMS_ProcLink& link, const double* in, double* out, int count, int flags,
                         double* gamut) {
  // A negative count is an error. Zero succeeds without touching the link.
  if (!link || !in || !out || count < 0) return -1;
  return km::Guard("TCMS_ProcLinkConvert", -1, [&]() -> int {
    if (count == 0) return 0;
    // Interleaved data goes straight to the link. The gamut array holds one value per sample, so
    // the planar path offsets it by the block's first sample.
    if (!(flags & TCMS_FMT_PLANAR)) return link->ConvertMany(in, out, static_cast<std::size_t>(count), gamut) ? 0 : -1;
    return ThroughInterleaved(in, out, count, link->InChannels(), link->OutChannels(),
                              [&](const double* a, double* b, std::size_t m, int first) {
                                return link->ConvertMany(a, b, m, gamut ? gamut + first : nullptr);
                              })
               ? 0
               : -1;
  });
}

int TCMS_ProcLinkConvert16(const TCMS_ProcLink& link, const std::uint16_t* in, std::uint16_t* out, int count,
                           int flags) {
  if (!link || !in || !out || count < 0) return -1;
  return km::Guard("TCMS_ProcLinkConvert16", -1, [&]() -> int {
    if (count == 0) return 0;
    // Same split as the double version, without gamut values.
    if (!(flags & TCMS_FMT_PLANAR)) return link->ConvertMany16(in, out, static_cast<std::size_t>(count)) ? 0 : -1;
    return ThroughInterleaved(in, out, count, link->InChannels(), link->OutChannels(),
                              [&](const std::uint16_t* a, std::uint16_t* b, std::size_t m, int) {
                                return link->ConvertMany16(a, b, m);
                              })
               ? 0
               : -1;
  });
}

TCMS_Coltransf TCMS_ColtransfNew(const TCMS_Context& context, const std::string& name, const TCMS_Proc& src,
                                 const std::vector<std::string>& srcInks, const std::vector<std::string>& dstInks,
                                 int intent, const std::vector<std::string>& extraInks) {
  return km::Guard("TCMS_ColtransfNew", TCMS_Coltransf(), [&]() -> TCMS_Coltransf {
    if (!context) {
      KM_ERROR("TCMS_ColtransfNew : no engine");
      return nullptr;
    }
    if (intent == -1) {
      KM_ERROR("TCMS_ColtransfNew : illegal rendering intent");
      return nullptr;
    }
    Debug(context.get(), "TCMS_ColtransfNew");
    // A name that cannot be loaded returns null without a Fail trace.
    auto ct = cms::TColTransf::Load(context->links->ColtrfrmFolders(), name);
    if (!ct) return nullptr;
    // The transformation gets the context's link factory, so the links it opens use the same
    // databases and cache as TCMS_ProcLinkNew.
    if (ct->InitConvert(*context->links, src, srcInks, dstInks, ToCMatch(intent), extraInks) != 0) {
      Fail("TCMS_ColtransfNew");
      return nullptr;
    }
    return ct;
  });
}

int TCMS_ColtransfGetNrOutputs(const TCMS_Coltransf& strategy) { return strategy ? strategy->NrOutputs() : -1; }

int TCMS_ColtransfConvert(const TCMS_Coltransf& strategy, const double* in, double* out, int count, int flags) {
  if (!strategy || !in || !out) return -1;
  return km::Guard("TCMS_ColtransfConvert", -1, [&]() -> int {
    // Interleaved data and counts of zero or less go to Convert directly, and its own result is
    // returned.
    if (!(flags & TCMS_FMT_PLANAR)) return strategy->Convert(in, out, count);
    if (count <= 0) return strategy->Convert(in, out, count);
    const int ni = strategy->NrInputs(), no = strategy->NrOutputs();
    // Unlike the link path, the whole batch is transposed in one buffer sized ni × count and no ×
    // count.
    std::vector<double> a(static_cast<std::size_t>(ni) * count), b(static_cast<std::size_t>(no) * count);
    for (int s = 0; s < count; ++s)
      for (int c = 0; c < ni; ++c) a[static_cast<std::size_t>(s) * ni + c] = in[static_cast<std::size_t>(c) * count + s];
    if (strategy->Convert(a.data(), b.data(), count) != 0) return -1;
    for (int s = 0; s < count; ++s)
      for (int c = 0; c < no; ++c) out[static_cast<std::size_t>(c) * count + s] = b[static_cast<std::size_t>(s) * no + c];
    return 0;
  });
}

int TCMS_ColtransfConvert16(const TCMS_Coltransf& strategy, const std::uint16_t* in, std::uint16_t* out, int count,
                            int flags) {
  if (!strategy || !in || !out) return -1;
  return km::Guard("TCMS_ColtransfConvert16", -1, [&]() -> int {
    // Counts of zero or less reach Convert with null buffers, and its result is returned.
    if (count <= 0) return strategy->Convert(nullptr, nullptr, count);
    const int ni = strategy->NrInputs(), no = strategy->NrOutputs();
    std::vector<double> a(static_cast<std::size_t>(ni) * count), b(static_cast<std::size_t>(no) * count);
    const bool planar = flags & TCMS_FMT_PLANAR;
    for (int s = 0; s < count; ++s)
      for (int c = 0; c < ni; ++c)
        a[static_cast<std::size_t>(s) * ni + c] =
            (planar ? in[static_cast<std::size_t>(c) * count + s] : in[static_cast<std::size_t>(s) * ni + c]) / 65535.0;
    if (strategy->Convert(a.data(), b.data(), count) != 0) return -1;
    for (int s = 0; s < count; ++s)
      for (int c = 0; c < no; ++c) {
        // Outputs are clamped to 0..1 before scaling back. So 1.2 becomes 65535, and 0.5 gives
        // 32767.5, which lround rounds to 32768.
        const auto v = static_cast<std::uint16_t>(std::lround(std::clamp(b[static_cast<std::size_t>(s) * no + c], 0.0, 1.0) * 65535.0));
        (planar ? out[static_cast<std::size_t>(c) * count + s] : out[static_cast<std::size_t>(s) * no + c]) = v;
      }
    return 0;
  });
}

int TCMS_ColtransfEnd(const TCMS_Coltransf& strategy) {
  if (!strategy) return -1;
  return km::Guard("TCMS_ColtransfEnd", -1, [&]() -> int {
    // Ends the conversion. The handle stays valid until the caller releases it.
    strategy->EndConvert();
    return 0;
  });
}
