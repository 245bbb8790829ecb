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

// Black generation parameters. Coverages are fractions of a solid (1.0 =
// 100 %), the total area coverage a sum of them (3.4 = 340 %).
class TProcLinkGCRPar {
 public:
  virtual ~TProcLinkGCRPar() = default;
  virtual std::string Kind() const = 0;  // "Classic" or "InkSave"
  virtual std::unique_ptr<TProcLinkGCRPar> Clone() const = 0;
  // The separation these parameters ask of a four-ink destination.
  TInvOptions InvOptions() const;
  // Every value equals the preset's own.
  bool IsPreset() const;

  std::string name;  // preset name
  int mode = 0;      // 0 classic, 1 ink saving
  double str = 0.5;        // share of the replaceable gray component that black takes (0..1)
  double start = 0.25;     // darkness (0 paper .. 1 the process's black) where black begins
  double maxK = 1.0;       // most black
  double tac = 3.4;        // total area coverage
  double range = 1.0;      // share of the darkness beyond the start over which black rises to its full share
  double uca = 0.0;        // under-color addition: black gives back to CMY in the neutral shadows (0..1)
  double denChange = 0.0;  // bend of the black curve (-1..1): above 0 black comes later
  double ucrSel = 0.0;     // under-color removal selection, percent: 0 black in every color, 100 near neutrals only
  std::array<double, 4> keep{0, 0, 0, 0};  // least C, M, Y kept under black; K: black follows the gray up to it
  std::array<double, 4> brk{0, 0, 0, 0};   // smallest printable dot of C, M, Y, K
  std::array<double, 3> endCMY{1, 1, 1};   // C, M, Y of the darkest neutral
};

class TProcLinkGCRParClassic : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParClassic();
  std::string Kind() const override { return "Classic"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParClassic>(*this); }
};

// Ink saving: strong gray component replacement from light tones on, a lower ink limit.
class TProcLinkGCRParInkSave : public TProcLinkGCRPar {
 public:
  TProcLinkGCRParInkSave();
  std::string Kind() const override { return "InkSave"; }
  std::unique_ptr<TProcLinkGCRPar> Clone() const override { return std::make_unique<TProcLinkGCRParInkSave>(*this); }
};

class TProcLinkGCRParFac {
 public:
  // By mode (0 classic, 1 ink saving) or preset name ("Classic", "InkSave"); null for an unknown one.
  static std::unique_ptr<TProcLinkGCRPar> Create(int mode);
  static std::unique_ptr<TProcLinkGCRPar> Create(const std::string& name);
  // The preset that "TCMS_USENEWBLACKGENERATION" selects.
  static std::unique_ptr<TProcLinkGCRPar> Default();
};

// How a link treats the black of a CMYK source ("CMYK Policy").
enum class TCMYKPolicy { Convert, PreserveBlack, Unknown };
TCMYKPolicy CMYKPolicyOf(const std::string& text);  // "" and "Convert"; "Preserve", "Preserve Black"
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
  int kmap = 0;              // black mapping: the source's black lightness onto the destination's
  int singleColorBlack = 0;  // source black (neutrals of sources without black) printed with black alone
  int useB2A = 1;            // ICC destinations: their own B2A tables, else the engine's separation
  int bgmc = 0;              // 0 "No Background", 1 "Background": the source's paper printed as a color
  std::string illum = kDefaultIlluminant;  // the link's viewing conditions: spectra are weighed
  std::string observer = kDefaultObserver;  // under them ("observer" in the record)
  std::unique_ptr<TProcLinkGCRPar> gcr;
  int useSmoothBlack = 0;    // black sets in and levels off without a kink
  int ucpl = 0;              // under-color policy at the ink limit: 0 black replaces CMY, 1 every ink cut back
  std::string gamutMapping;  // "Closest", "Focus", "None" (no correction) or empty (by intent)
  std::string cmykPolicy;    // see TCMYKPolicy
  int outputChannels = 0;    // destination channels the link may use, bit i = channel i; 0 all
  int bpc = 0;               // black point compensation (XYZ scaled black to black)
  std::string refinementFile;
  int cleanPrimaries = 0, cleanSecondaries = 0;
  // Links of unified processes: black start, black end and most black
  // (fractions) in place of gcr_start, gcr_range and gcr_max_k; 0 keeps
  // multichannel destinations to their first four channels.
  double udlKStart = 0.0, udlKEnd = 1.0, udlMaxK = 1.0;
  int udlMultichannel = 0;
  std::string resolution;  // preset; empty: chosen from the processes

  bool BlackMapping() const { return kmap != 0 || nobm == 0; }
  // The separation a destination carries out: black generation of `gcr`,
  // ink limits, channels; `unified`: the unified link's black in place of
  // the black generation's start, range and maximum.
  TInvOptions InvOptions(bool unified, int destinationChannels) const;
  // Keys (link-record names) whose values ask for the engine's own
  // separation, i.e. differ from the defaults of the preset and the link.
  std::vector<std::string> SeparationKeys() const;
  // Keys of the unified link whose values differ from their defaults.
  std::vector<std::string> UnifiedKeys() const;

  // The record as the link databases store it, in key order.
  std::vector<std::pair<std::string, std::string>> Record() const;
  // Reads a record (unknown keys ignored); false with a message for a bad value.
  bool FromRecord(const std::map<std::string, std::string>& items);
  // Two parameter sets give the same link.
  bool SameAs(const TProcLinkPar& o) const;
};

// Link parameters as users give them: a link-record key and a value in
// user units (coverages in percent, strengths 0..100, flags 0 or 1).
using TLinkParamList = std::vector<std::pair<std::string, std::string>>;
// The keys users may set.
const std::vector<std::string>& LinkParamKeys();
bool IsLinkParamKey(const std::string& key);
// Applies `settings` to `par`: the preset keys ("gcr_name", "gcr_mode")
// first, then the others in order. A key of the separation turns the
// destination's B2A tables off. False with `why` naming the key, and
// `unknownKey` set when the key is none of LinkParamKeys().
bool ApplyLinkParams(TProcLinkPar& par, const TLinkParamList& settings, std::string& why, bool* unknownKey = nullptr);

// Grid density of a link table from the resolution presets.
int PresetGridPoints(const std::string& preset);  // 0 for an unknown preset
// The preset for a destination kind and a source channel count.
std::string ChoosePreset(bool monitorDestination, int sourceChannels, bool accurate);

}  // namespace cms
