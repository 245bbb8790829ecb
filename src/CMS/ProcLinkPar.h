// The conversion parameters of a link: rendering intent, black mapping,
// black generation, gamut mapping, refinement and table resolution, as the
// link databases record them.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CMS/Proc.h"

namespace cms {

// Engine rendering intents ("cmatch"). The handle interface maps its codes 0
// and 1 to 3 and 5 and passes the others unchanged.
enum TCMatch : int { kCMatchSaturation = 2, kCMatchPerceptual = 3, kCMatchAbsolute = 4, kCMatchRelative = 5 };
// The intent's name as users see it; empty for an unknown code.
std::string CMatchName(int cmatch);
bool IsValidCMatch(int cmatch);
// ICC intent (0..3) of an engine intent; -1 for an unknown code.
int CMatchToICC(int cmatch);

// Black generation parameters.
class TProcLinkGCRPar {
 public:
  virtual ~TProcLinkGCRPar() = default;
  virtual std::string Kind() const = 0;  // "Classic" or "InkSave"
  virtual std::unique_ptr<TProcLinkGCRPar> Clone() const = 0;
  // The inversion options these parameters give a four-ink destination.
  virtual TInvOptions InvOptions() const;

  std::string name;  // preset name
  int mode = 0;      // 0 classic, 1 ink saving
  double str = 0.5, start = 0.25, maxK = 1.0, tac = 3.4, range = 1.0, uca = 0.0, denChange = 0.0;
  double ucrSel = 0.0;
  std::array<double, 4> keep{0, 0, 0, 0}, brk{0, 0, 0, 0};
  std::array<double, 3> endCMY{1, 1, 1};
};

class TProcLinkGCRParClassic : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParClassic();
  std::string Kind() const override { return "Classic"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParClassic>(*this); }
};

// Ink saving: strong gray component replacement, black from the start.
class TProcLinkGCRParInkSave : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParInkSave();
  std::string Kind() const override { return "InkSave"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParInkSave>(*this); }
  TInvOptions InvOptions() const override;
};

class TProcLinkGCRParFac {
 public:
  // By mode (0 classic, 1 ink saving) or preset name ("Classic", "InkSave"); null for an unknown one.
  static std::unique_ptr<TProcLinkGCRPar> Create(int mode);
  static std::unique_ptr<TProcLinkGCRPar> Create(const std::string& name);
  // The preset that "TCMS_USENEWBLACKGENERATION" selects.
  static std::unique_ptr<TProcLinkGCRPar> Default();
};

// The link record's "version": links of an older engine (their record lacks
// it or has another) are computed again, never reused.
inline constexpr int kLinkVersion = 2;

// The conversion parameters of a link: every key of the link record.
class TProcLinkPar {
 public:
  TProcLinkPar();
  TProcLinkPar(const TProcLinkPar& o);
  TProcLinkPar& operator=(const TProcLinkPar& o);

  int cmatch = kCMatchPerceptual;
  int nobm = 1;              // no black mapping
  int kmap = 0;              // black mapping (black point scaled onto the destination's)
  int singleColorBlack = 0;  // source black printed with black alone
  int useB2A = 1;            // ICC destinations: their own B2A tables
  int bgmc = 0;              // 0 "No Background", 1 "Background"
  std::string illum = kDefaultIlluminant;  // the link's viewing conditions: spectra are weighed
  std::string observer = kDefaultObserver;  // under them ("observer" in the record)
  std::unique_ptr<TProcLinkGCRPar> gcr;
  int useSmoothBlack = 0;
  int ucpl = 0;
  std::string gamutMapping;  // "Closest", "Focus", "None" (no correction) or empty (by intent)
  std::string cmykPolicy;
  int outputChannels = 0;
  int bpc = 0;  // black point compensation
  std::string refinementFile;
  int cleanPrimaries = 0, cleanSecondaries = 0;
  double udlKStart = 0.0, udlKEnd = 1.0, udlMaxK = 1.0;
  int udlMultichannel = 0;
  std::string resolution;  // preset; empty: chosen from the processes

  // The record as the link databases store it, in key order.
  std::vector<std::pair<std::string, std::string>> Record() const;
  // Reads a record (unknown keys ignored); false with a message for a bad value.
  bool FromRecord(const std::map<std::string, std::string>& items);
  // Two parameter sets give the same link.
  bool SameAs(const TProcLinkPar& o) const;
};

// Grid density of a link table from the resolution presets.
int PresetGridPoints(const std::string& preset);  // 0 for an unknown preset
// The preset for a destination kind and a source channel count.
std::string ChoosePreset(bool monitorDestination, int sourceChannels, bool accurate);

}  // namespace cms
