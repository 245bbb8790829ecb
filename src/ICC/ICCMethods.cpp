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

using Steps = std::vector<TICCDeviceMethod::Step>;

TSig SigOf(const char* s) {
  return (TSig(std::uint8_t(s[0])) << 24) | (TSig(std::uint8_t(s[1])) << 16) | (TSig(std::uint8_t(s[2])) << 8) |
         TSig(std::uint8_t(s[3]));
}

TSig TableSig(const char* prefix, int intent) {
  return Sig(prefix[0] == 'A' ? "A2B0" : "B2A0") + TSig(intent);
}

}  // namespace

TICCDeviceMethodPtr TICCDeviceProf::Method(const std::string& name, bool absolute) const {
  const std::string key = name + (absolute ? "/abs" : "");
  auto it = methods_.find(key);
  if (it != methods_.end()) return it->second;
  auto m = Build(name, absolute);
  if (m) methods_[key] = m;
  return m;
}

TICCDeviceMethodPtr TICCDeviceProf::Build(const std::string& name, bool absolute) const {
  const TXYZNumber d50{kD50X, kD50Y, kD50Z}, one{1, 1, 1};
  const TXYZNumber white = MediaWhite();
  const TXYZNumber scale{white.X / kD50X, white.Y / kD50Y, white.Z / kD50Z};
  const int nDev = DeviceChannels();
  const bool pcsLab = head_.pcs == Sig("Lab "), pcsXYZ = head_.pcs == Sig("XYZ ");
  Steps s;
  auto fail = [&](const char* why) -> TICCDeviceMethodPtr {
    KM_ERROR("Profile %s offers no method %s: %s", path_.empty() ? "(memory)" : path_.c_str(), name.c_str(), why);
    return nullptr;
  };
  auto add = [&](TICCTagPtr t, TICCStepRole role = {}) { s.push_back({std::move(t), role}); };
  auto norm = [&](const char* sig, int n, double k, bool clip) {
    add(std::make_shared<TICCDeviceNormType>(SigOf(sig), n, k, clip));
  };
  auto table = [&](TSig sig, TICCStepRole role, bool pcsIndexed) -> bool {
    if (!HasTag(sig)) return false;
    auto t = std::dynamic_pointer_cast<TICCLutType>(GetTag(sig));
    if (!t) return false;
    if (role.in == TPcsEnc::Lab4) role.in = t->LabEncoding();
    if (role.out == TPcsEnc::Lab4) role.out = t->LabEncoding();
    // Grids indexed by the Lab connection space (B2A, gamt).
    role.trilinear = pcsIndexed && (role.in == TPcsEnc::Lab2 || role.in == TPcsEnc::Lab4) &&
                     labInterp_ == TLabTableInterp::Trilinear;
    add(t, role);
    return true;
  };
  const TPcsEnc pcsEnc = pcsLab ? TPcsEnc::Lab4 : TPcsEnc::XYZ;
  auto finish = [&]() -> TICCDeviceMethodPtr {
    auto m = std::make_shared<TICCDeviceMethod>(name, std::move(s));
    if (!m->Ok()) return nullptr;
    return m;
  };

  // Table-based methods: "A2B1LAB", "B2A0XYZ", "A2B2DEV".
  if (name.size() == 7 && (name.rfind("A2B", 0) == 0 || name.rfind("B2A", 0) == 0) && name[3] >= '0' && name[3] <= '2') {
    const bool fwd = name[0] == 'A';
    const int intent = name[3] - '0';
    const std::string tail = name.substr(4);
    const TSig sig = TableSig(name.c_str(), intent);
    if (!HasTag(sig)) return fail("the table is missing");
    if (tail == "DEV") {
      const int nIn = fwd ? ChannelsOf(head_.colorSpace) : ChannelsOf(head_.pcs);
      const int nOut = fwd ? ChannelsOf(head_.pcs) : ChannelsOf(head_.colorSpace);
      if (nIn == 0 || nOut == 0) return fail("unknown color space");
      norm("_DNO", nIn, 1.0, true);
      if (!table(sig, {}, false)) return fail("the table cannot be read");
      norm("_dno", nOut, 1.0, true);
      return finish();
    }
    const bool wantLab = tail == "LAB";
    if (!wantLab && tail != "XYZ") return fail("unknown method");
    if (!pcsLab && !pcsXYZ) return fail("the connection space is neither Lab nor XYZ");
    // Lab or XYZ as the device space (abstract and colorspace profiles): the
    // caller's values in Lab, or XYZ with Y = 100, encoded as the table expects.
    const TPcsEnc devEnc = head_.colorSpace == Sig("Lab ") ? TPcsEnc::Lab4
                           : head_.colorSpace == Sig("XYZ ") ? TPcsEnc::XYZ
                                                             : TPcsEnc::None;
    const double devScale = devEnc == TPcsEnc::XYZ ? 0.01 : 1.0;
    if (fwd) {
      if (devEnc != TPcsEnc::None) norm("_DNO", 3, devScale, false);
      else norm("_DNO", nDev, 1.0, true);
      if (!table(sig, {devEnc, pcsEnc}, false)) return fail("the table cannot be read");
      if (wantLab) {
        if (pcsXYZ) add(std::make_shared<TICCLabType>(absolute ? Sig("_LXR") : Sig("_LX "), absolute ? scale : one, false));
        else if (absolute) {
          add(std::make_shared<TICCLabType>(Sig("_lx "), one, true));
          add(std::make_shared<TICCLabType>(Sig("_LXR"), scale, false));
        }
        norm("_xno", 3, 1.0, false);
      } else {
        if (pcsLab) add(std::make_shared<TICCLabType>(Sig("_lx "), one, true));
        if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_XRX"), scale, false));
        norm("_xno", 3, 100.0, false);
      }
    } else {
      if (wantLab) {
        norm("_LNO", 3, 1.0, false);
        if (pcsXYZ) add(std::make_shared<TICCLabType>(absolute ? Sig("_lxr") : Sig("_lx "), absolute ? scale : one, true));
        else if (absolute) {
          add(std::make_shared<TICCLabType>(Sig("_lxr"), scale, true));
          add(std::make_shared<TICCLabType>(Sig("_LX "), one, false));
        }
      } else {
        norm("_XNO", 3, 0.01, false);
        if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_xrx"), scale, true));
        if (pcsLab) add(std::make_shared<TICCLabType>(Sig("_LX "), one, false));
      }
      if (!table(sig, {pcsEnc, devEnc}, true)) return fail("the table cannot be read");
      if (devEnc != TPcsEnc::None) norm("_dno", 3, 1.0 / devScale, false);
      else norm("_dno", s.back().tag->OutChannels(), 1.0, true);
    }
    return finish();
  }

  // Gamut check through "gamt": the connection space in, one value out.
  if (name == "GamutLAB" || name == "GamutXYZ") {
    if (!pcsLab && !pcsXYZ) return fail("the connection space is neither Lab nor XYZ");
    if (name == "GamutLAB") {
      norm("_LNO", 3, 1.0, false);
      if (pcsXYZ) add(std::make_shared<TICCLabType>(Sig("_lx "), one, true));
    } else {
      norm("_XNO", 3, 0.01, false);
      if (pcsLab) add(std::make_shared<TICCLabType>(Sig("_LX "), one, false));
    }
    if (!HasTag(Sig("gamt")) || !table(Sig("gamt"), {pcsEnc, TPcsEnc::None}, true)) return fail("no readable gamt tag");
    norm("_dno", s.back().tag->OutChannels(), 1.0, true);
    return finish();
  }

  // Gray: the kTRC curve.
  if (name == "GrayXYZ" || name == "GrayLAB" || name == "InvGrayXYZ" || name == "InvGrayLAB") {
    if (nDev != 1 || !HasTag(Sig("kTRC"))) return fail("no gray TRC");
    auto trc = std::dynamic_pointer_cast<TICCCurveType>(GetTag(Sig("kTRC")));
    if (!trc) return fail("the kTRC tag cannot be read");
    const TXYZNumber w = absolute ? white : d50;
    auto lstar = [&](bool inverse) { add(std::make_shared<TICCLType>(inverse ? Sig("_ly ") : Sig("_LY "), d50, inverse, true)); };
    if (name == "GrayXYZ" || name == "GrayLAB") {
      norm("_DNO", 1, 1.0, true);
      add(trc);
      if (pcsLab) {
        // The curve gives L*.
        lstar(false);
        if (name == "GrayXYZ") {
          add(std::make_shared<TICCLabType>(Sig("_lx "), one, true));
          if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_XRX"), scale, false));
        } else if (absolute) {
          add(std::make_shared<TICCLabType>(Sig("_lx "), one, true));
          add(std::make_shared<TICCLabType>(Sig("_LXR"), scale, false));
        }
      } else if (name == "GrayXYZ") {
        add(std::make_shared<TICCYRelType>(Sig("_YRY"), w, false));
      } else {
        add(std::make_shared<TICCLType>(absolute ? Sig("_LYR") : Sig("_LY "), w, false));
      }
      norm("_xno", 3, name == "GrayXYZ" ? 100.0 : 1.0, false);
    } else {
      if (name == "InvGrayXYZ") {
        norm("_XNO", 3, 0.01, false);
        if (pcsLab) {
          if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_xrx"), scale, true));
          add(std::make_shared<TICCLabType>(Sig("_LX "), one, false));
          lstar(true);
        } else {
          add(std::make_shared<TICCYRelType>(Sig("_yry"), w, true));
        }
      } else {
        norm("_LNO", 3, 1.0, false);
        if (pcsLab) {
          if (absolute) {
            add(std::make_shared<TICCLabType>(Sig("_lxr"), scale, true));
            add(std::make_shared<TICCLabType>(Sig("_LX "), one, false));
          }
          lstar(true);
        } else {
          add(std::make_shared<TICCLType>(absolute ? Sig("_lyr") : Sig("_ly "), w, true));
        }
      }
      auto inv = std::make_shared<TICCInverseCurveType>();
      inv->curve = trc;
      add(inv);
      norm("_dno", 1, 1.0, true);
    }
    return finish();
  }

  // Matrix/TRC: rXYZ, gXYZ, bXYZ and the three TRCs.
  if (name == "MatrixXYZ" || name == "MatrixLAB" || name == "InvMatrixXYZ" || name == "InvMatrixLab" ||
      name == "InvMatrixLAB") {
    static const TSig cols[3] = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
    static const TSig trcs[3] = {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
    const bool inverse = name.rfind("Inv", 0) == 0;
    std::shared_ptr<TICCKMMatrType> mat =
        inverse ? std::make_shared<TICCInverseKMMatrType>() : std::make_shared<TICCKMMatrType>();
    if (nDev != 3) return fail("not a three-channel profile");
    for (int i = 0; i < 3; ++i) {
      if (!HasTag(cols[i]) || !HasTag(trcs[i])) return fail("matrix or TRC tags missing");
      auto c = std::dynamic_pointer_cast<TICCXYZType>(GetTag(cols[i]));
      auto t = std::dynamic_pointer_cast<TICCCurveType>(GetTag(trcs[i]));
      if (!c || !t) return fail("matrix or TRC tags cannot be read");
      mat->m[0 + i] = c->value.X;
      mat->m[3 + i] = c->value.Y;
      mat->m[6 + i] = c->value.Z;
      mat->trc[i] = t;
    }
    if (inverse && !static_cast<TICCInverseKMMatrType*>(mat.get())->Invert()) return fail("the matrix is singular");
    if (name == "MatrixXYZ") {
      norm("_DNO", 3, 1.0, true);
      add(mat);
      if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_XRX"), scale, false));
      norm("_xno", 3, 100.0, false);
    } else if (name == "MatrixLAB") {
      norm("_DNO", 3, 1.0, true);
      add(mat);
      add(std::make_shared<TICCLabType>(absolute ? Sig("_LXR") : Sig("_LX "), absolute ? scale : one, false));
      norm("_xno", 3, 1.0, false);
    } else if (name == "InvMatrixXYZ") {
      norm("_XNO", 3, 0.01, false);
      if (absolute) add(std::make_shared<TICCXYZRelType>(Sig("_xrx"), scale, true));
      add(mat);
      norm("_dno", 3, 1.0, true);
    } else {
      norm("_LNO", 3, 1.0, false);
      add(std::make_shared<TICCLabType>(absolute ? Sig("_lxr") : Sig("_lx "), absolute ? scale : one, true));
      add(mat);
      norm("_dno", 3, 1.0, true);
    }
    return finish();
  }
  return fail("unknown method");
}

namespace {

// The table of an intent, falling back to the perceptual table as CMMs do.
int TableIntent(const TICCDeviceProf& p, const char* prefix, int intent) {
  const int want = intent == kAbsolute ? kRelative : intent;
  if (p.HasTag(TableSig(prefix, want))) return want;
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
  if (head_.deviceClass == Sig("link")) return Method("A2B0DEV");
  const int t = TableIntent(*this, "A2B", intent);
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
  return Method(pcs == TPcsKind::Lab ? "InvMatrixLab" : "InvMatrixXYZ", abs);
}

bool TICCDeviceProf::MediaBlack(TXYZNumber& black) const {
  if (HasTag(Sig("bkpt"))) {
    if (auto t = std::dynamic_pointer_cast<TICCXYZType>(GetTag(Sig("bkpt")))) {
      black = t->value;
      return true;
    }
  }
  if (head_.deviceClass == Sig("link") || head_.deviceClass == Sig("abst") || head_.deviceClass == Sig("nmcl"))
    return false;
  auto toDev = FromPcs(kRelative, TPcsKind::Lab);
  auto toPcs = ToPcs(kRelative, TPcsKind::XYZ);
  if (!toDev || !toPcs || toDev->OutChannels() != toPcs->InChannels()) return false;
  const double lab[3] = {0, 0, 0};
  std::vector<double> dev(std::size_t(toDev->OutChannels()));
  double xyz[3];
  if (!toDev->Eval(lab, dev.data()) || !toPcs->Eval(dev.data(), xyz)) return false;
  black = {xyz[0] / 100.0, xyz[1] / 100.0, xyz[2] / 100.0};
  return true;
}

void TICCDeviceProf::SetLabTableInterpolation(TLabTableInterp interp) {
  if (interp == labInterp_) return;
  labInterp_ = interp;
  methods_.clear();
}

TICCDeviceMethodPtr TICCDeviceProf::GamutCheck(TPcsKind pcs) const {
  return Method(pcs == TPcsKind::Lab ? "GamutLAB" : "GamutXYZ");
}

std::vector<std::string> TICCDeviceProf::MethodNames() const {
  std::vector<std::string> names;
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
  if (HasTag(Sig("kTRC")) && DeviceChannels() == 1)
    names.insert(names.end(), {"GrayXYZ", "GrayLAB", "InvGrayXYZ", "InvGrayLAB"});
  if (HasTag(Sig("rXYZ")) && HasTag(Sig("gXYZ")) && HasTag(Sig("bXYZ")) && HasTag(Sig("rTRC")) &&
      HasTag(Sig("gTRC")) && HasTag(Sig("bTRC")))
    names.insert(names.end(), {"MatrixXYZ", "MatrixLAB", "InvMatrixXYZ", "InvMatrixLab"});
  if (HasTag(Sig("gamt"))) names.insert(names.end(), {"GamutLAB", "GamutXYZ"});
  return names;
}

}  // namespace icc
