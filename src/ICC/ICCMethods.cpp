// Device methods of a profile: each method name is a chain of internal steps
// and profile tags, applied left to right.
//
// Values inside a chain: device values 0..1; the connection space as Lab, or
// as XYZ with the D50 white at Y = 1 (media-relative unless a "_XRX"-type step
// made them absolute). Table tags encode and decode the connection space
// themselves, told by their role in the chain which encoding they use.
#include <algorithm>

#include "ICC/ICCProf.h"
#include "ICC/internal/pcs.h"
#include "ICC/internal/steps.h"
#include "REUSE/message.h"

namespace icc {

using namespace internal;

namespace {

TSig TableSig(const char* prefix, int intent) {
  return Sig(prefix[0] == 'A' ? "A2B0" : "B2A0") + TSig(intent);
}

// The chain of one method as a builder puts it together, with what every
// builder needs of the profile.
class TChain {
 public:
  // Holds the profile and the name by reference, so a chain must not outlive either. The media
  // white and its ratio to D50 are taken once here and used by every absolute variant.
  TChain(const TICCDeviceProf& p, const std::string& name, bool absolute)
      : p(p), name(name), absolute(absolute), white(p.MediaWhite()) {
    // Each axis is the media white over D50. A white whose Y is half of kD50Y gives scale.Y 0.5,
    // and a white equal to D50 gives 1 on all three axes.
    scale = {white.X / kD50X, white.Y / kD50Y, white.Z / kD50Z};
    pcsLab = p.Head().pcs == Sig("Lab ");
    pcsXYZ = p.Head().pcs == Sig("XYZ ");
  }
  // Logs the profile path, or "(memory)" when it has none, and returns null, so a builder can end
  // with `return c.Fail(...)`.
  TICCDeviceMethodPtr Fail(const char* why) const {
    KM_ERROR("Profile %s offers no method %s: %s", p.Path().empty() ? "(memory)" : p.Path().c_str(), name.c_str(), why);
    return nullptr;
  }
  // The default role is empty. Internal steps take it; only table tags need a role that tells them
  // how to encode the connection space.
  void Add(TICCTagPtr t, TICCStepRole role = {}) { steps.push_back({std::move(t), role}); }
  // A table tag of the profile in its role; Lab-indexed grids (B2A, gamt)
  // as the profile's Lab table interpolation says. False when it is missing
  // or unreadable.
  bool Table(TSig sig, TICCStepRole role, bool pcsIndexed) {
    // Checked first because GetTag logs errors for a signature the profile lacks.
    if (!p.HasTag(sig)) return false;
    // A tag of any class other than a table class is treated like a missing one.
    auto t = std::dynamic_pointer_cast<TICCLutType>(p.GetTag(sig));
    if (!t) return false;
    // Lab4 in a role asks for the table's own Lab encoding. The table's LabEncoding() replaces it,
    // so a table that uses Lab2 is given Lab2.
    if (role.in == TPcsEnc::Lab4) role.in = t->LabEncoding();
    if (role.out == TPcsEnc::Lab4) role.out = t->LabEncoding();
    // Trilinear interpolation applies only to grids indexed by the connection space, and only when
    // that input is Lab and the profile asks for trilinear. Device-indexed and XYZ-indexed tables
    // keep their default interpolation.
    role.trilinear = pcsIndexed && (role.in == TPcsEnc::Lab2 || role.in == TPcsEnc::Lab4) &&
                     p.LabTableInterpolation() == TLabTableInterp::Trilinear;
    Add(t, role);
    return true;
  }
  // Needs at least one step. Used so that the final DeviceOut has as many channels as the table
  // puts out.
  int LastOutChannels() const { return steps.back().tag->OutChannels(); }
  // Moves the steps out, so each chain builds one method. The method's constructor checks that the
  // channels fit; when they don't, the result is null.
  TICCDeviceMethodPtr Finish() {
    auto m = std::make_shared<TICCDeviceMethod>(name, std::move(steps));
    if (!m->Ok()) return nullptr;
    return m;
  }
  // The connection-space steps in the method's variant.
  TICCTagPtr XYZToLab() const { return absolute ? step::XYZToLab(scale) : step::XYZToLab(); }
  // Absolute variants convert with the media-white scale; relative ones use D50.
  TICCTagPtr LabToXYZ() const { return absolute ? step::LabToXYZ(scale) : step::LabToXYZ(); }

  const TICCDeviceProf& p;
  const std::string& name;
  const bool absolute;
  TXYZNumber white, scale;  // media white; media white / D50
  // Both stay false when the header's connection space is neither Lab nor XYZ. The LAB, XYZ and
  // gamut builders refuse such profiles.
  bool pcsLab = false, pcsXYZ = false;
  std::vector<TICCDeviceMethod::Step> steps;
};

// "A2B1LAB", "B2A0XYZ", "A2B2DEV": the intent's table between the normalising steps.
TICCDeviceMethodPtr BuildTableMethod(TChain& c, bool forward, int intent, const std::string& kind) {
  const TICCHead& head = c.p.Head();
  const TSig sig = TableSig(forward ? "A2B" : "B2A", intent);
  if (!c.p.HasTag(sig)) return c.Fail("the table is missing");
  // Raw device values in and out, with the table doing all the work. Channel counts come from the
  // header, and backward the input count is read from the pcs field.
  if (kind == "DEV") {
    const int nIn = forward ? ChannelsOf(head.colorSpace) : ChannelsOf(head.pcs);
    const int nOut = forward ? ChannelsOf(head.pcs) : ChannelsOf(head.colorSpace);
    // ChannelsOf gives 0 for a colour space it does not know.
    if (nIn == 0 || nOut == 0) return c.Fail("unknown color space");
    c.Add(step::DeviceIn(nIn));
    // An empty role, so the table neither decodes nor encodes a connection space.
    if (!c.Table(sig, {}, false)) return c.Fail("the table cannot be read");
    c.Add(step::DeviceOut(nOut));
    return c.Finish();
  }
  const bool wantLab = kind == "LAB";
  if (!wantLab && kind != "XYZ") return c.Fail("unknown method");
  if (!c.pcsLab && !c.pcsXYZ) return c.Fail("the connection space is neither Lab nor XYZ");
  // Lab or XYZ as the device space (abstract and colorspace profiles): the
  // caller's values in Lab, or XYZ with Y = 100, encoded as the table expects.
  const TPcsEnc devEnc = head.colorSpace == Sig("Lab ") ? TPcsEnc::Lab4
                         : head.colorSpace == Sig("XYZ ") ? TPcsEnc::XYZ
                                                          : TPcsEnc::None;
  // XYZ given as the device space arrives with Y = 100. Going forward it is multiplied by 0.01 (Y
  // 96.42 becomes 0.9642), and the backward chain multiplies by 100 again.
  const double devScale = devEnc == TPcsEnc::XYZ ? 0.01 : 1.0;
  const TPcsEnc pcsEnc = c.pcsLab ? TPcsEnc::Lab4 : TPcsEnc::XYZ;
  if (forward) {
    // Lab or XYZ device spaces take three values. Any other space takes the profile's device
    // channel count.
    c.Add(devEnc != TPcsEnc::None ? step::DeviceIn(3, devScale, false) : step::DeviceIn(c.p.DeviceChannels()));
    if (!c.Table(sig, {devEnc, pcsEnc}, false)) return c.Fail("the table cannot be read");
    if (wantLab) {
      // An XYZ table output becomes Lab through the chain's own conversion, which is absolute when
      // the method is.
      if (c.pcsXYZ) {
        c.Add(c.XYZToLab());
      } else if (c.absolute) {
        // A Lab output is already relative. The absolute variant goes through XYZ and back to Lab
        // against the media white.
        c.Add(step::LabToXYZ());
        c.Add(step::XYZToLab(c.scale));
      }
      c.Add(step::LabOut());
    } else {
      if (c.pcsLab) c.Add(step::LabToXYZ());
      if (c.absolute) c.Add(step::RelativeToAbsoluteXYZ(c.scale));
      c.Add(step::XYZOut());
    }
  } else {
    if (wantLab) {
      c.Add(step::LabIn());
      if (c.pcsXYZ) {
        // The inverse of the forward path: the caller's Lab goes to XYZ (absolute or relative)
        // when the table expects XYZ.
        c.Add(c.LabToXYZ());
      } else if (c.absolute) {
        c.Add(step::LabToXYZ(c.scale));
        c.Add(step::XYZToLab());
      }
    } else {
      c.Add(step::XYZIn());
      // Absolute XYZ is divided back to media-relative before any Lab conversion or table lookup.
      if (c.absolute) c.Add(step::AbsoluteToRelativeXYZ(c.scale));
      if (c.pcsLab) c.Add(step::XYZToLab());
    }
    // B2A grids are indexed by the connection space, so the Lab trilinear choice applies here.
    if (!c.Table(sig, {pcsEnc, devEnc}, true)) return c.Fail("the table cannot be read");
    // The reverse of the 0.01 scale on the forward side. Otherwise DeviceOut takes as many
    // channels as the table gives.
    c.Add(devEnc != TPcsEnc::None ? step::DeviceOut(3, 1.0 / devScale, false) : step::DeviceOut(c.LastOutChannels()));
  }
  return c.Finish();
}

// "GamutLAB", "GamutXYZ": the connection space through "gamt", one value out.
TICCDeviceMethodPtr BuildGamutMethod(TChain& c, bool lab) {
  if (!c.pcsLab && !c.pcsXYZ) return c.Fail("the connection space is neither Lab nor XYZ");
  if (lab) {
    c.Add(step::LabIn());
    if (c.pcsXYZ) c.Add(step::LabToXYZ());
  } else {
    c.Add(step::XYZIn());
    if (c.pcsLab) c.Add(step::XYZToLab());
  }
  const TPcsEnc pcsEnc = c.pcsLab ? TPcsEnc::Lab4 : TPcsEnc::XYZ;
  // The gamut table reads the connection space and puts out however many values it holds; those
  // pass out unchanged.
  if (!c.p.HasTag(Sig("gamt")) || !c.Table(Sig("gamt"), {pcsEnc, TPcsEnc::None}, true))
    return c.Fail("no readable gamt tag");
  c.Add(step::DeviceOut(c.LastOutChannels()));
  return c.Finish();
}

// "GrayXYZ", "GrayLAB" and their inverses: the kTRC curve.
TICCDeviceMethodPtr BuildGrayMethod(TChain& c, bool forward, bool lab) {
  const TXYZNumber d50{kD50X, kD50Y, kD50Z};
  // Only a one-channel profile with a kTRC can use this method.
  if (c.p.DeviceChannels() != 1 || !c.p.HasTag(Sig("kTRC"))) return c.Fail("no gray TRC");
  auto trc = std::dynamic_pointer_cast<TICCCurveType>(c.p.GetTag(Sig("kTRC")));
  if (!trc) return c.Fail("the kTRC tag cannot be read");
  // The white that the Y steps work against: the media white for absolute methods, D50 otherwise.
  const TXYZNumber w = c.absolute ? c.white : d50;
  if (forward) {
    c.Add(step::DeviceIn(1));
    c.Add(trc);
    if (c.pcsLab) {
      // The curve gives L*.
      c.Add(step::LStarToLab());
      if (!lab) {
        c.Add(step::LabToXYZ());
        if (c.absolute) c.Add(step::RelativeToAbsoluteXYZ(c.scale));
      } else if (c.absolute) {
        c.Add(step::LabToXYZ());
        c.Add(step::XYZToLab(c.scale));
      }
    } else if (!lab) {
      // With an XYZ connection space the curve's output is Y.
      c.Add(step::YToXYZ(w));
    } else {
      c.Add(c.absolute ? step::YToLab(w) : step::YToLab());
    }
    c.Add(lab ? step::LabOut() : step::XYZOut());
  } else {
    if (!lab) {
      c.Add(step::XYZIn());
      if (c.pcsLab) {
        if (c.absolute) c.Add(step::AbsoluteToRelativeXYZ(c.scale));
        c.Add(step::XYZToLab());
        // The backward chain reduces the input to L* or Y, whichever the curve produced going
        // forward, and then inverts the same kTRC.
        c.Add(step::LabToLStar());
      } else {
        c.Add(step::XYZToY(w));
      }
    } else {
      c.Add(step::LabIn());
      if (c.pcsLab) {
        if (c.absolute) {
          c.Add(step::LabToXYZ(c.scale));
          c.Add(step::XYZToLab());
        }
        c.Add(step::LabToLStar());
      } else {
        c.Add(c.absolute ? step::LabToY(w) : step::LabToY());
      }
    }
    // The same curve object as the forward method, inverted.
    c.Add(step::InverseCurve(trc));
    c.Add(step::DeviceOut(1));
  }
  return c.Finish();
}

// "MatrixXYZ", "MatrixLAB" and their inverses: rXYZ, gXYZ, bXYZ and the three TRCs.
TICCDeviceMethodPtr BuildMatrixMethod(TChain& c, bool forward, bool lab) {
  static const TSig cols[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
  static const TSig trcs[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
  // Backward, the inverse object is filled in place of the forward matrix. It is reached through
  // `mat` so that one loop fills either kind.
  std::shared_ptr<TICCInverseKMMatrType> inverse = forward ? nullptr : step::XYZToRGB();
  std::shared_ptr<TICCKMMatrType> mat = forward ? step::RGBToXYZ() : inverse;
  if (c.p.DeviceChannels() != 3) return c.Fail("not a three-channel profile");
  for (int i = 0; i < 3; ++i) {
    if (!c.p.HasTag(cols[i]) || !c.p.HasTag(trcs[i])) return c.Fail("matrix or TRC tags missing");
    auto col = std::dynamic_pointer_cast<TICCXYZType>(c.p.GetTag(cols[i]));
    auto t = std::dynamic_pointer_cast<TICCCurveType>(c.p.GetTag(trcs[i]));
    if (!col || !t) return c.Fail("matrix or TRC tags cannot be read");
    // Tag i fills column i of a row-major 3×3 matrix. For example, rXYZ's X, Y and Z land in m[0],
    // m[3] and m[6], so XYZ = M·rgb.
    mat->m[0 + i] = col->value.X;
    mat->m[3 + i] = col->value.Y;
    mat->m[6 + i] = col->value.Z;
    mat->trc[i] = t;
  }
  // The inversion runs only after all three columns are filled. A singular matrix yields no
  // method.
  if (inverse && !inverse->Invert()) return c.Fail("the matrix is singular");
  if (forward) {
    c.Add(step::DeviceIn(3));
    c.Add(mat);
    if (lab) {
      c.Add(c.XYZToLab());
      c.Add(step::LabOut());
    } else {
      // The chain's XYZToLab already handles absolute scaling for Lab output. XYZ output needs the
      // explicit relative-to-absolute step.
      if (c.absolute) c.Add(step::RelativeToAbsoluteXYZ(c.scale));
      c.Add(step::XYZOut());
    }
  } else {
    if (lab) {
      c.Add(step::LabIn());
      c.Add(c.LabToXYZ());
    } else {
      c.Add(step::XYZIn());
      if (c.absolute) c.Add(step::AbsoluteToRelativeXYZ(c.scale));
    }
    c.Add(mat);
    c.Add(step::DeviceOut(3));
  }
  return c.Finish();
}

// The builder a method name asks for.
TICCDeviceMethodPtr BuildMethod(const TICCDeviceProf& p, const std::string& name, bool absolute) {
  TChain c(p, name, absolute);
  // Table method names have seven characters. For example, "B2A1XYZ" gives forward false, intent 1
  // and kind "XYZ", while "A2B3LAB" falls through to the unknown-method failure.
  if (name.size() == 7 && (name.rfind("A2B", 0) == 0 || name.rfind("B2A", 0) == 0) && name[3] >= '0' && name[3] <= '2')
    return BuildTableMethod(c, name[0] == 'A', name[3] - '0', name.substr(4));
  if (name == "GamutLAB" || name == "GamutXYZ") return BuildGamutMethod(c, name == "GamutLAB");
  if (name == "GrayXYZ" || name == "GrayLAB") return BuildGrayMethod(c, true, name == "GrayLAB");
  if (name == "InvGrayXYZ" || name == "InvGrayLAB") return BuildGrayMethod(c, false, name == "InvGrayLAB");
  if (name == "MatrixXYZ" || name == "MatrixLAB") return BuildMatrixMethod(c, true, name == "MatrixLAB");
  // Both spellings of the Lab inverse are accepted. MethodNames lists, and FromPcs asks for,
  // "InvMatrixLab".
  if (name == "InvMatrixXYZ" || name == "InvMatrixLab" || name == "InvMatrixLAB")
    return BuildMatrixMethod(c, false, name != "InvMatrixXYZ");
  return c.Fail("unknown method");
}

}  // namespace

TICCDeviceMethodPtr TICCDeviceProf::Method(const std::string& name, bool absolute) const {
  // Absolute and relative forms are cached apart, for example "A2B1LAB" and "A2B1LAB/abs".
  const std::string key = name + (absolute ? "/abs" : "");
  auto it = methods_.find(key);
  if (it != methods_.end()) return it->second;
  auto m = BuildMethod(*this, name, absolute);
  // Only methods that were built are cached. A failing name is rebuilt, and logs again, on every
  // call.
  if (m) methods_[key] = m;
  return m;
}

namespace {

// The table of an intent, falling back to the perceptual table as CMMs do.
int TableIntent(const TICCDeviceProf& p, const char* prefix, int intent) {
  // The absolute intent has no table of its own. It uses the relative-colorimetric table, and the
  // chain adds the media-white scaling.
  const int want = intent == kAbsolute ? kRelative : intent;
  if (p.HasTag(TableSig(prefix, want))) return want;
  // When the intent's table is missing, the perceptual table (intent 0) is used; -1 means neither
  // exists.
  if (p.HasTag(TableSig(prefix, 0))) return 0;
  return -1;
}

}  // namespace

TICCDeviceMethodPtr TICCDeviceProf::ToPcs(int intent, TPcsKind pcs) const {
  if (intent < 0 || intent > 3) {
    KM_ERROR("%s", "Bad value for rendering intent");
    return nullptr;
  }
  const bool abs = intent == kAbsolute;
  const std::string kind = pcs == TPcsKind::Lab ? "LAB" : "XYZ";
  // A link profile always gives its A2B0 table in device form, whatever the intent and connection
  // space asked for.
  if (head_.deviceClass == Sig("link")) return Method("A2B0DEV");
  const int t = TableIntent(*this, "A2B", intent);
  // The order of preference is an intent table, then the gray curve, then the matrix. The matrix
  // builder logs and returns null when its tags are missing.
  if (t >= 0) return Method("A2B" + std::to_string(t) + kind, abs);
  if (DeviceChannels() == 1 && HasTag(Sig("kTRC"))) return Method("Gray" + kind, abs);
  return Method("Matrix" + kind, abs);
}

TICCDeviceMethodPtr TICCDeviceProf::FromPcs(int intent, TPcsKind pcs) const {
  if (intent < 0 || intent > 3) {
    KM_ERROR("%s", "Bad value for rendering intent");
    return nullptr;
  }
  const bool abs = intent == kAbsolute;
  const std::string kind = pcs == TPcsKind::Lab ? "LAB" : "XYZ";
  if (head_.deviceClass == Sig("link")) {
    KM_ERROR("%s", "A device link has no inverse direction");
    return nullptr;
  }
  const int t = TableIntent(*this, "B2A", intent);
  if (t >= 0) return Method("B2A" + std::to_string(t) + kind, abs);
  if (DeviceChannels() == 1 && HasTag(Sig("kTRC"))) return Method("InvGray" + kind, abs);
  // The matrix inverse is asked for under the spelling that MethodNames lists.
  return Method(pcs == TPcsKind::Lab ? "InvMatrixLab" : "InvMatrixXYZ", abs);
}

bool TICCDeviceProf::MediaBlack(TXYZNumber& black) const {
  // A readable bkpt tag is used as given.
  if (HasTag(Sig("bkpt"))) {
    if (auto t = std::dynamic_pointer_cast<TICCXYZType>(GetTag(Sig("bkpt")))) {
      black = t->value;
      return true;
    }
  }
  // Link, abstract and named-colour profiles have no black to compute.
  if (head_.deviceClass == Sig("link") || head_.deviceClass == Sig("abst") || head_.deviceClass == Sig("nmcl"))
    return false;
  // Without bkpt, Lab 0,0,0 is sent to the device and back to XYZ using relative methods, so the
  // round trip gives the darkest colour the profile can reproduce.
  auto toDev = FromPcs(kRelative, TPcsKind::Lab);
  auto toPcs = ToPcs(kRelative, TPcsKind::XYZ);
  // Both methods must exist, and the device values of one must feed the other.
  if (!toDev || !toPcs || toDev->OutChannels() != toPcs->InChannels()) return false;
  const double lab[3] = {0, 0, 0};
  std::vector<double> dev(std::size_t(toDev->OutChannels()));
  double xyz[3];
  if (!toDev->Eval(lab, dev.data()) || !toPcs->Eval(dev.data(), xyz)) return false;
  // XYZ comes out of the chain with Y = 100 and is brought to the Y = 1 scale of TXYZNumber.
  black = {xyz[0] / 100.0, xyz[1] / 100.0, xyz[2] / 100.0};
  return true;
}

void TICCDeviceProf::SetLabTableInterpolation(TLabTableInterp interp) {
  if (interp == labInterp_) return;
  labInterp_ = interp;
  // Cached methods fixed their interpolation when they were built, so all of them are dropped and
  // rebuilt on next use.
  methods_.clear();
}

TICCDeviceMethodPtr TICCDeviceProf::GamutCheck(TPcsKind pcs) const {
  // Gamut methods exist only in the relative form.
  return Method(pcs == TPcsKind::Lab ? "GamutLAB" : "GamutXYZ");
}

std::vector<std::string> TICCDeviceProf::MethodNames() const {
  std::vector<std::string> names;
  // Abstract profiles are listed like links: only the device form of their A2B tables.
  const bool link = head_.deviceClass == Sig("link") || head_.deviceClass == Sig("abst");
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    if (HasTag(TableSig("A2B", i))) {
      if (link) names.push_back("A2B" + n + "DEV");
      else {
        names.push_back("A2B" + n + "LAB");
        names.push_back("A2B" + n + "XYZ");
      }
    }
    if (HasTag(TableSig("B2A", i)) && !link) {
      names.push_back("B2A" + n + "LAB");
      names.push_back("B2A" + n + "XYZ");
    }
  }
  // Names are listed by tag presence alone, so a listed method can still fail to build when a tag
  // cannot be read.
  if (HasTag(Sig("kTRC")) && DeviceChannels() == 1)
    names.insert(names.end(), {"GrayXYZ", "GrayLAB", "InvGrayXYZ", "InvGrayLAB"});
  if (HasTag(Sig("rXYZ")) && HasTag(Sig("gXYZ")) && HasTag(Sig("bXYZ")) && HasTag(Sig("rTRC")) &&
      HasTag(Sig("gTRC")) && HasTag(Sig("bTRC")))
    names.insert(names.end(), {"MatrixXYZ", "MatrixLAB", "InvMatrixXYZ", "InvMatrixLab"});
  if (HasTag(Sig("gamt"))) names.insert(names.end(), {"GamutLAB", "GamutXYZ"});
  return names;
}

}  // namespace icc
