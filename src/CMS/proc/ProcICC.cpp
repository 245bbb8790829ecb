/*
 * Wraps ICC device profiles as color processes. A registry finds .icc/.icm files in an ordered
 * list of folders and opens them, and Make turns each profile into a process whose header comes
 * from the profile's class and color space. Conversions use to-PCS and from-PCS methods per
 * rendering intent, which are fetched from the profile on first use and cached. When the from-PCS
 * table is missing, or the connection intent does not ask for it, conversion falls back to the
 * base process's numeric inversion. RegisterICCProcesses ties the registry to a factory, so
 * process streams with subtype "iccdevproc" are rebuilt by profile name.
 */
#include "CMS/ProcICC.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "CMS/GamutMap.h"
#include "CMS/internal/colormath.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

namespace cms {

using cms_internal::kD50;

namespace {

// The extension is taken from the last dot and compared in lower case, so "a.ICM" passes, while
// "icc" (no dot) and "x.icc.bak" do not.
bool IsProfileFile(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = km::ToLowerAscii(name.substr(dot));
  return ext == ".icc" || ext == ".icm";
}

// The fixed name lists ignore n. Any other space gets numbered names, so n = 6 gives Ch1 through
// Ch6.
std::vector<std::string> ChannelNames(icc::TSig space, int n) {
  if (space == icc::Sig("CMYK")) return {"Cyan", "Magenta", "Yellow", "Black"};
  if (space == icc::Sig("RGB ")) return {"R_ph", "G_ph", "B_ph"};
  if (space == icc::Sig("GRAY")) return {"Gray"};
  if (space == icc::Sig("CMY ")) return {"Cyan", "Magenta", "Yellow"};
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back("Ch" + std::to_string(i + 1));
  return v;
}

}  // namespace

// Rejects a null profile, channel counts outside 1..15, and link, abstract and named-color
// classes. The relative colorimetric to-PCS method is built at the end, so a process is only
// returned when that table can be built.
std::shared_ptr<TProcICCDev> TProcICCDev::Make(const std::string& name, std::shared_ptr<icc::TICCDeviceProf> profile) {
  if (!profile) return nullptr;
  const icc::TICCHead& head = profile->Head();
  const int n = profile->DeviceChannels();
  if (n <= 0 || n > 15 || head.deviceClass == icc::Sig("link") || head.deviceClass == icc::Sig("abst") ||
      head.deviceClass == icc::Sig("nmcl")) {
    KM_ERROR("TProcICCDev::Make: the profile %s is no device profile the engine can use", name.c_str());
    return nullptr;
  }
  TProcHeader h;
  h.name = name;
  h.subtype = "iccdevproc";
  if (head.deviceClass == icc::Sig("mntr")) h.type = "mon";
  else if (head.deviceClass == icc::Sig("scnr")) h.type = "scanrf";
  else h.type = n > 4 ? "kprint" : "print";
  h.nrInks = n;
  h.inkNames = ChannelNames(head.colorSpace, n);
  h.groupNames.assign(static_cast<std::size_t>(n), head.colorSpace == icc::Sig("RGB ") ? "rgb" : "");
  // Index 3 matches the Black position in the CMYK names above. A value of -1 tells the separation
  // code that there is no black ink.
  h.kInk = head.colorSpace == icc::Sig("CMYK") ? 3 : -1;
  h.complete = 1;
  h.illum = "CIE Illuminant D50";
  h.cmsProd = "ICC";
  auto p = std::make_shared<TProcICCDev>(std::move(h), std::move(profile));
  if (!p->ToMethod(icc::kRelative)) {
    KM_ERROR("TProcICCDev::Make: the profile %s has no colorimetric table", name.c_str());
    return nullptr;
  }
  return p;
}

TProcICCDev::TProcICCDev(TProcHeader header, std::shared_ptr<icc::TICCDeviceProf> profile)
    : TProc(std::move(header)), prof_(std::move(profile)) {}

icc::TICCDeviceMethodPtr TProcICCDev::ToMethod(int intent) const {
  // Clamping keeps the intent a valid index into the four cache slots, so 7 uses slot 3. A lookup
  // that fails leaves the slot null, and it is tried again on the next call.
  intent = std::clamp(intent, 0, 3);
  if (!to_[intent]) {
    to_[intent] = prof_->ToPcs(intent, icc::TPcsKind::XYZ);
    // Profiles without the intent's table fall back to the colorimetric one.
    if (!to_[intent] && intent != icc::kRelative) to_[intent] = prof_->ToPcs(icc::kRelative, icc::TPcsKind::XYZ);
  }
  return to_[intent];
}

icc::TICCDeviceMethodPtr TProcICCDev::FromMethod(int intent) const {
  intent = std::clamp(intent, 0, 3);
  if (!from_[intent]) {
    from_[intent] = prof_->FromPcs(intent, icc::TPcsKind::XYZ);
    if (!from_[intent] && intent != icc::kRelative) from_[intent] = prof_->FromPcs(icc::kRelative, icc::TPcsKind::XYZ);
  }
  return from_[intent];
}

bool TProcICCDev::ToXYZIntent(const double* values, double xyz[3], int intent) const {
  auto m = ToMethod(intent);
  // The method must take exactly this process's channel count and give three PCS values. Otherwise
  // nothing is evaluated.
  if (!m || m->InChannels() != Channels() || m->OutChannels() != 3) {
    KM_ERROR("TProcICCDev::ToXYZ: the profile %s cannot convert to the connection space", h_.name.c_str());
    return false;
  }
  // Sixteen slots are enough because Make allows at most 15 channels.
  double v[16];
  for (int i = 0; i < Channels(); ++i) v[i] = std::clamp(values[i], 0.0, 1.0);
  return m->Eval(v, xyz);
}

bool TProcICCDev::FromXYZIntent(const double xyz[3], double* values, double& gamutDistance, int intent) const {
  auto m = FromMethod(intent);
  // The inversion gets the same intent as tableIntent, so its forward evaluations run through that
  // intent's table.
  if (!m || m->InChannels() != 3 || m->OutChannels() != Channels()) {
    // A profile without B2A tables still converts by inversion.
    TInvOptions o;
    o.tableIntent = intent;
    return FromXYZInverted(xyz, values, gamutDistance, o);
  }
  if (!m->Eval(xyz, values)) return false;
  for (int i = 0; i < Channels(); ++i) values[i] = std::clamp(values[i], 0.0, 1.0);
  // The round trip is absolute only for the absolute intent. Every other intent is measured
  // relative.
  gamutDistance = GamutDistance(xyz, intent == icc::kAbsolute);
  return true;
}

// Returns 0 inside the gamut and a negative ΔE*ab outside it. A round-trip ΔE of 3.2 gives -3.2,
// while 0.4 counts as inside and gives 0. If the gamut tag reports outside, the 0.4 case instead
// gives -1, because the result is at least 1 in size.
double TProcICCDev::GamutDistance(const double xyz[3], bool absolute) const {
  // How far the color is from what the device prints: the colorimetric round
  // trip (the perceptual and saturation tables move colors inside the gamut
  // too). The profile's gamut tag, where it has one, decides inside or outside.
  const int colorimetric = absolute ? icc::kAbsolute : icc::kRelative;
  double dev[16], back[3], a[3], b[3];
  double d = 0.0;
  if (auto m = FromMethod(colorimetric); m && m->OutChannels() == Channels() && m->Eval(xyz, dev)) {
    for (int i = 0; i < Channels(); ++i) dev[i] = std::clamp(dev[i], 0.0, 1.0);
    if (ToXYZIntent(dev, back, colorimetric)) {
      cms_internal::XYZToLab(xyz, kD50, a);
      cms_internal::XYZToLab(back, kD50, b);
      d = cms_internal::DeltaE76(a, b);
    }
  }
  // The tag is looked up once. gamutTried_ prevents repeated lookups even when the profile has no
  // gamut tag.
  if (!gamutTried_) {
    gamutTried_ = true;
    if (prof_->HasTag(icc::Sig("gamt"))) gamut_ = prof_->GamutCheck(icc::TPcsKind::XYZ);
  }
  double g = 0;
  if (gamut_ && gamut_->InChannels() == 3 && gamut_->OutChannels() == 1 && gamut_->Eval(xyz, &g))
    return g > kGamutTagOutside ? -std::max(d, 1.0) : 0.0;
  return d > 1.0 ? -d : 0.0;
}

bool TProcICCDev::FromXYZInverted(const double xyz[3], double* values, double& gamutDistance,
                                  const TInvOptions& options) const {
  // The copy leaves the caller's options unchanged. Setting numeric makes DoFromXYZ take
  // InvertNumerically.
  TInvOptions o = options;
  o.numeric = true;
  return FromXYZ(xyz, values, gamutDistance, o);
}

bool TProcICCDev::SeparationForward(const double* values, double xyz[3], const TInvOptions& options) const {
  // The separation's forward model follows options.tableIntent, so the inversion reproduces that
  // intent's table rather than always the relative one.
  return ToXYZIntent(values, xyz, options.tableIntent);
}

bool TProcICCDev::PrepareIntent(TConnIntent& intent) const {
  // Both whites are D50, the ICC connection white.
  ConnectionWhite(intent.white);
  ConnectionWhite(intent.conn);
  return true;
}

bool TProcICCDev::ToConnection(const double* values, double xyz[3], const TConnIntent& intent) const {
  return ToXYZIntent(values, xyz, intent.icc);
}

bool TProcICCDev::FromConnection(const double xyz[3], double* values, double& gamutDistance,
                                 const TConnIntent& intent) const {
  // Without the from-PCS route, the inversion runs first. Colors more than 0.5 ΔE outside are then
  // handed to the gamut map, which sees the same options.
  if (intent.useB2A) return FromXYZIntent(xyz, values, gamutDistance, intent.icc);
  TInvOptions o = intent.inv;
  o.numeric = true;
  o.tableIntent = intent.icc;
  if (!FromXYZ(xyz, values, gamutDistance, o)) return false;
  if (intent.gamutMap && gamutDistance < -0.5 && !intent.gamutMap->Map(xyz, gamutDistance, values, gamutDistance, o))
    return false;
  // The limits apply after gamut mapping. The from-PCS route above returns without them.
  ApplyLimits(values, o);
  return true;
}

void TProcICCDev::ConnectionWhite(double white[3]) const {
  for (int i = 0; i < 3; ++i) white[i] = kD50[i];
}

bool TProcICCDev::WhitePoint(double xyz[3]) const {
  const icc::TXYZNumber w = prof_->MediaWhite();
  // Media white is scaled to the 0..100 range used for XYZ here.
  xyz[0] = w.X * 100.0;
  xyz[1] = w.Y * 100.0;
  xyz[2] = w.Z * 100.0;
  return true;
}

bool TProcICCDev::BlackPoint(double xyz[3]) const {
  // The black point is the relative colorimetric color of the darkest device values.
  return ToXYZIntent(DarkestValues().data(), xyz, icc::kRelative);
}

bool TProcICCDev::DoToXYZ(const double* values, double xyz[3]) const {
  return ToXYZIntent(values, xyz, icc::kRelative);
}

bool TProcICCDev::DoFromXYZ(const double xyz[3], double* values, double& gamutDistance,
                            const TInvOptions& options) const {
  // The numeric flag picks inversion. Otherwise the relative from-PCS table is used, which itself
  // falls back to inversion when that table is missing.
  if (options.numeric) return InvertNumerically(xyz, values, gamutDistance, options);
  return FromXYZIntent(xyz, values, gamutDistance, icc::kRelative);
}

TProcRegAndBuildICC::TProcRegAndBuildICC(std::vector<std::string> iccFolders) : folders_(std::move(iccFolders)) {}

// An absolute path is accepted as it stands if it names an existing non-directory. Any other name
// must be a plain file name, and folders are searched in order with the first hit winning.
std::string TProcRegAndBuildICC::PathOf(const std::string& name) const {
  if (name.empty() || !IsProfileFile(name)) return {};
  if (name.front() == '/') return platform::PathExists(name) && !platform::IsDirectory(name) ? name : std::string();
  // Names are plain file names: no way out of the folders.
  if (!platform::IsPlainFileName(name)) return {};
  for (const auto& f : folders_) {
    const std::string p = platform::JoinPath(f, name);
    if (platform::PathExists(p) && !platform::IsDirectory(p)) return p;
  }
  return {};
}

// Each folder's names are sorted. A name already listed from an earlier folder is skipped, which
// matches the first-folder-wins rule in PathOf. A folder that cannot be read sets ec and yields no
// entries.
std::vector<TProcHeader> TProcRegAndBuildICC::List() const {
  std::vector<TProcHeader> out;
  std::vector<std::string> seen;
  for (const auto& f : folders_) {
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(f, ec))
      if (e.is_regular_file(ec) && IsProfileFile(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
      if (std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
      seen.push_back(n);
      // The header comes from the profile itself (class, channels); profiles the
      // engine cannot use as a device are left out of the list.
      auto prof = std::make_shared<icc::TICCDeviceProf>();
      if (!prof->Open(platform::JoinPath(f, n))) continue;
      if (auto proc = TProcICCDev::Make(n, std::move(prof))) out.push_back(proc->Header());
    }
  }
  return out;
}

bool TProcRegAndBuildICC::Has(const std::string& name) const { return !PathOf(name).empty(); }

TProcPtr TProcRegAndBuildICC::Build(const std::string& name, const TProcContext&) {
  const std::string path = PathOf(name);
  if (path.empty()) {
    KM_ERROR("TProcRegAndBuildICC::Build: Profile %s not found in database.", name.c_str());
    return nullptr;
  }
  // Only allocation failure is caught here. Open reports its own failure by returning false.
  try {
    auto prof = std::make_shared<icc::TICCDeviceProf>();
    if (!prof->Open(path)) return nullptr;
    return TProcICCDev::Make(name, std::move(prof));
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcRegAndBuildICC::Build: No memory");
    return nullptr;
  }
}

bool RegisterICCProcesses(TProcFac& factory, const std::string& root) {
  std::shared_ptr<TProcRegAndBuildICC> reg;
  try {
    // w/icc is searched before r/icc, so a profile in w/icc hides one of the same name in r/icc.
    reg = std::make_shared<TProcRegAndBuildICC>(
        std::vector<std::string>{platform::JoinPath(root, "w/icc"), platform::JoinPath(root, "r/icc")});
  } catch (const std::bad_alloc&) {
    KM_ERROR("TProcFac::Register: No memory");
    return false;
  }
  if (!factory.Register(reg)) return false;
  // Process streams of ICC devices name their profile; the registration object builds them.
  factory.RegisterSubtype("iccdevproc", [reg](const TProcHeader& header, std::string_view, const TProcContext& ctx) {
    return reg->Build(header.name, ctx);
  });
  return true;
}

}  // namespace cms
