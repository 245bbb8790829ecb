// The kernel, graphics-object, notifier and channel-mapping suites. The
// preview engine behind the kernel suite keeps only the settings that its
// slots store and the layers and items of the one document type it loads
// (the host's own document files).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "REUSE/files.h"
#include "REUSE/guard.h"
#include "REUSE/message.h"
#include "host/Module.h"
#include "host/internal/DocumentTracker.h"
#include "host/internal/HostAccess.h"
#include "host/internal/Publisher.h"
#include "platform/platform.h"

namespace host {

namespace {

// Process-wide preview state shared by every kernel-suite slot. The setters write into it, and the
// loader and the trap-layer queries read from it. A Reset does not clear it; it only clears the
// loaded flag.
struct PreviewEngine {
  bool loaded = false;  // the document-loaded flag
  // Keyed by the template argument N of SetInteger/SetReal and by 24 from ApplyTrapLayers. Integer
  // values are widened to double. The map is only written here and never read back.
  std::map<int, double> settings;
  // Both lists are refilled by each LoadHostDocument call: layer names from the "layers" array and
  // swatch names from the "swatches" array.
  std::vector<std::string> layers;
  std::vector<std::string> items;
  double opacity = 1.0;
  double paper[3] = {1.0, 1.0, 1.0};
  // The default of 4 is what Quality stores for any value other than 0 or 2.
  int32_t quality = 4;
  int32_t hideSwitch = 0;
  // Owns the text whose c_str() LastMessage hands out, so that pointer stays valid until the next
  // LastMessage call.
  std::string lastMessage;
};

// Function-local static, constructed on first use; every caller gets the same instance.
PreviewEngine& Preview() {
  static PreviewEngine p;
  return p;
}

// Every setter and getter that checks this returns 0 and changes nothing until fonts and preview
// have started.
bool PreviewReady() { return FontsAndPreviewStarted(); }

// One instantiation per kernel slot, with N as the settings key. For example, SetInteger<4> backs
// SetPreviewMode. Guarded receives 0 as its fallback result.
template <int N>
int32_t SetInteger(int32_t value) {
  return Guarded<int32_t>(0, [&] {
    if (!PreviewReady()) return 0;
    Preview().settings[N] = value;
    return 1;
  });
}
template <int N>
int32_t SetReal(double value) {
  return Guarded<int32_t>(0, [&] {
    if (!PreviewReady()) return 0;
    Preview().settings[N] = value;
    return 1;
  });
}

// Asks notifier listeners for permission first: a listener may set the flag to 0 to veto the
// reset. Without a notifier the flag stays 1 and the reset goes ahead. Layers, items and settings
// are kept; only the loaded flag and the tracker are reset.
int32_t Reset() {
  return Guarded<int32_t>(0, [] {
    int32_t flag = 1;
    if (auto* n = HostSuite<PINotifierSuite>(kPINotifierSuite); n && n->Notify) n->Notify(kTNCanResetNotifier, &flag);
    if (flag == 0) return 0;
    Preview().loaded = false;
    if (DocumentTracker* t = Tracker()) t->Reset();
    return 1;
  });
}

// Reads a host document file: its layers and its swatches as items.
int32_t LoadHostDocument(const char* path) {
  // The loaded flag is set before any check, so Loaded() reports 1 after every load attempt,
  // including one that returns 0.
  auto& p = Preview();
  p.loaded = true;
  // A failed load leaves no layers of the document before.
  p.layers.clear();
  p.items.clear();
  // A null or empty path returns 0 with both lists already emptied.
  if (!path || !*path) return 0;
  auto text = km::ReadFile(path);
  if (!text) return 0;
  // The third argument turns off exceptions, so malformed text yields a discarded value instead of
  // a throw.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  // A missing "format" key compares as the empty default and is rejected the same way as a wrong
  // format.
  if (j.is_discarded() || !j.is_object() || j.value("format", "") != "tintora-host document") return 0;
  // A missing or non-array "layers" entry still succeeds with no layers. For {"layers":["a",3]}
  // only "a" is kept and one warning is raised; LoadDocument then reports 2.
  if (auto it = j.find("layers"); it != j.end() && it->is_array())
    for (const auto& l : *it) {
      if (l.is_string()) p.layers.push_back(l.get<std::string>());
      else KM_WARNING("A layer without a name in %s is left out", path);
    }
  if (auto it = j.find("swatches"); it != j.end() && it->is_array())
    for (const auto& s : *it) {
      // Only object entries whose "name" is a string count. Any other entry is skipped with a
      // warning, which still counts toward LoadDocument's result of 2.
      if (s.is_object() && s.contains("name") && s["name"].is_string()) p.items.push_back(s["name"].get<std::string>());
      else KM_WARNING("An item without a name in %s is left out", path);
    }
  return 1;
}

// 1: loaded cleanly; 2: loaded, but the base library warned or failed on the way.
int32_t LoadDocument(const char* path) {
  // Counts are reset first so only this load's warnings and errors count. The tracker moves to its
  // next generation only when the load succeeded, whether the result is 1 or 2.
  return Guarded<int32_t>(0, [&] {
    km::ResetCounts();
    int32_t r = LoadHostDocument(path);
    if (r > 0) {
      if (km::WarningCount() + km::ErrorCount() > 0) r = 2;
      if (DocumentTracker* t = Tracker()) t->MarkNextGeneration();
    }
    return r;
  });
}

int32_t GraphicsVersion(int32_t* version) {
  if (!version) return 0;
  *version = 400;
  // The environment setting overrides the default of 400. A non-numeric value becomes 0 through
  // atoi.
  if (auto v = platform::GetSetting("GRS_GRS_VERSION")) *version = std::atoi(v->c_str());
  return 1;
}

// Must match the size of kNames and the bound checked in PlateColorName.
int32_t PlateColorCount() { return 5; }

int32_t PlateColorName(int32_t index, const char** name) {
  static const char* const kNames[] = {"Cyrel Red", "Cyrel Blue", "Olive Green", "Safron Yellow",
                                       "High Contrast Blue&White"};
  if (!name) return 0;
  // An out-of-range index also clears the caller's pointer, so it never keeps a stale name.
  if (index < 0 || index >= 5) {
    *name = nullptr;
    return 0;
  }
  *name = kNames[index];
  return 1;
}

// The text is set to "" before the guarded body, so a failure inside it still leaves the caller an
// empty string. The call returns 1 either way.
int32_t LastMessage(const char** text) {
  if (!text) return 0;
  *text = "";
  km::GuardVoid("LastMessage", [&] {
    Preview().lastMessage = LastBaseLibraryMessage();
    *text = Preview().lastMessage.c_str();
  });
  return 1;
}

bool IsTrapLayer(const std::string& name) {
  // The prefix test alone decides the result, and it is case-sensitive. For example, "trap2" and
  // "traplayer" match, but "Trap" does not.
  return name.rfind("trap", 0) == 0 || name == "trapbltin" || name == "traplayer";
}

int32_t HasTrapLayer() {
  const auto& l = Preview().layers;
  return std::any_of(l.begin(), l.end(), IsTrapLayer) ? 1 : 0;
}

// Stores under key 24 only when the loaded document has a layer that IsTrapLayer accepts;
// otherwise it returns 0.
int32_t ApplyTrapLayers(int32_t value) {
  if (!PreviewReady() || !HasTrapLayer()) return 0;
  Preview().settings[24] = value;
  return 1;
}

int32_t Quality(int32_t value) {
  if (!PreviewReady()) return 0;
  // Maps 0 to 2 and 2 to 5; every other value, including 1, maps to 4.
  Preview().quality = value == 0 ? 2 : value == 2 ? 5 : 4;
  return 1;
}

int32_t Opacity(double value) {
  if (!PreviewReady()) return 0;
  // NaN becomes 0 before clamping. For example, 1.5 is stored as 1.0 and -0.2 as 0.0.
  Preview().opacity = std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0);
  return 1;
}

// Reports 0 before the preview is ready, whatever opacity is stored.
double GetOpacity() { return PreviewReady() ? Preview().opacity : 0.0; }

// The argument is ignored; the result is the colour engine's start result.
int32_t InitEngine(void*) {
  return Guarded<int32_t>(0, [] { return InitColorEngine(); });
}
int32_t Loaded() { return Preview().loaded ? 1 : 0; }
int32_t NoOperation() { return 0; }
int32_t TakePolicy() { return 1; }
int32_t EngineFlag() { return ColorEngineStarted() ? 1 : 0; }
int32_t PreviewFlag() { return FontsAndPreviewStarted() ? 1 : 0; }
int32_t Reseed() { return PreviewReady() ? 1 : 0; }

// Unlike Opacity, the components are stored without range checks.
int32_t SetPaper(double r, double g, double b) {
  if (!PreviewReady()) return 0;
  Preview().paper[0] = r;
  Preview().paper[1] = g;
  Preview().paper[2] = b;
  return 1;
}
int32_t GetPaper(double* r, double* g, double* b) {
  if (!PreviewReady() || !r || !g || !b) return 0;
  *r = Preview().paper[0];
  *g = Preview().paper[1];
  *b = Preview().paper[2];
  return 1;
}
int32_t Extent(double* values) {
  // The caller must supply four doubles. After any load attempt they are all set to 0.
  if (!values || !Preview().loaded) return 0;
  values[0] = values[1] = values[2] = values[3] = 0.0;
  return 1;
}
// Needs no readiness check. It returns the previous value, so a caller can restore it later.
int32_t HideSwitch(int32_t value) {
  int32_t previous = Preview().hideSwitch;
  Preview().hideSwitch = value;
  return previous;
}
// Returns 0 for values below 1 and 1 otherwise. For example, 0 gives 0 and 5 gives 1.
int32_t EngineSwitch(int32_t value) { return 1 - (value < 1 ? 1 : 0); }
int32_t Unsupported() { return 0; }

// The checks run in a fixed order: null separation, missing curve letter, value outside 20 to 70
// (the negated test also rejects NaN), then a buffer shorter than 13 bytes. Each check has its own
// error code, and nothing is written until all of them pass.
PIErr PressCurve(const void* separation, double* value, char* text, int32_t length) {
  if (!separation) return kPIBadParameterErr;
  auto* s = static_cast<const TNSeparation*>(separation);
  if (!s->curveLetter) return FourCC("!DGC");
  if (!(s->curveValue >= 20.0 && s->curveValue <= 70.0)) return kPICantErr;
  if (!text || length < 13) return kPIOutOfMemoryErr;
  if (value) *value = s->curveValue;
  std::snprintf(text, static_cast<std::size_t>(length), "Calivo %c", s->curveLetter);
  return 0;
}

// ---- Graphics-object suite ----

constexpr std::size_t kRequestBytes = 288;
// The request is an opaque zero-filled block. new Request{} value-initialises every byte to 0.
struct Request {
  unsigned char zero[kRequestBytes];
};
// Pairs appended by AppendTriple, keyed by request pointer. A request's list is created on its
// first append and erased by FreeRequest.
std::map<void*, std::vector<std::pair<const void*, const void*>>>& RequestLists() {
  static std::map<void*, std::vector<std::pair<const void*, const void*>>> m;
  return m;
}

// Guard receives nullptr as its fallback, so callers must check for a null request.
void* NewRequest() {
  return km::Guard("NewRequest", static_cast<void*>(nullptr), [] { return static_cast<void*>(new Request{}); });
}
// Requests need no conversion, so the same pointer is returned.
void* Convert(void* request) { return request; }
void FreeRequest(void* request) {
  if (!request) return;
  RequestLists().erase(request);
  delete static_cast<Request*>(request);
}
// Empties the caller's buffer and reports 0 for every argument combination.
PIBool RequestText(void* request, char* text, int32_t length) {
  if (!request || !text || length <= 0) return 0;
  text[0] = '\0';
  return 0;
}
int32_t TrackingState() {
  return Guarded<int32_t>(0, [] { return Tracker() ? Tracker()->TrackingState() : 0; });
}
void OpenSession(TNSessionCallback callback, void* argument, int32_t tag) {
  GuardedVoid([&] {
    if (Tracker()) Tracker()->OpenSession(callback, argument, tag);
  });
}
void CloseSession() {
  GuardedVoid([] {
    if (Tracker()) Tracker()->CloseSession();
  });
}
void CancelSession() {
  GuardedVoid([] {
    if (Tracker()) Tracker()->CancelControlledSession();
  });
}
// The integer argument is ignored, and b may be null. A failure inside the append is reported
// through ReportEscaped and returned as an out-of-memory error.
PIErr AppendTriple(void* request, const void* a, const void* b, int32_t) {
  if (!request || !a) return kPIBadParameterErr;
  return km::Guard("AppendTriple", PIErr(0), [&] {
    RequestLists()[request].emplace_back(a, b);
    return PIErr(0);
  }, [](const char* call, const char*) {
    km::ReportEscaped(call);
    return PIErr(kPIOutOfMemoryErr);
  });
}
// Returns 0 whether or not a tracker exists.
int32_t ResetTracker() {
  GuardedVoid([] {
    if (Tracker()) Tracker()->Reset();
  });
  return 0;
}

// Fills all four slots of both the notifier and channel-mapping tables, so each of those calls
// returns 0.
int32_t FourSlotNone(void*) { return 0; }

}  // namespace

// The designated initialisers must follow TNVoskSuite's declaration order, because SlotsOf copies
// the struct's bytes as the slot table. Slots marked none call Unsupported and return 0. Both load
// slots go through LoadDocument, so warnings turn their result into 2.
std::vector<TNSlot> KernelSlots() {
  const TNSlot none = Untyped(&Unsupported);
  const TNVoskSuite suite = {.Reset = &Reset,
                             .LoadDocument = &LoadDocument,
                             .LoadHostDocument = &LoadDocument,
                             .DrawPreview = none,
                             .SetPreviewMode = &SetInteger<4>,
                             .PreviewQuery = none,
                             .CollectObjects = none,
                             .GraphicsVersion = &GraphicsVersion,
                             .DocumentQuery = none,
                             .ListItems = none,
                             .SwitchItems = none,
                             .SetReal11 = &SetReal<11>,
                             .SetInteger12 = &SetInteger<12>,
                             .SetReal13 = &SetReal<13>,
                             .SetRangeLow = &SetReal<14>,
                             .PlateColorCount = &PlateColorCount,
                             .SetInteger16 = &SetInteger<16>,
                             .PlateColorName = &PlateColorName,
                             .SetScreening = &SetReal<18>,
                             .Reseed = &Reseed,
                             .ScreeningOffsets = none,
                             .LastMessage = &LastMessage,
                             .Extent = &Extent,
                             .HasTrapLayer = &HasTrapLayer,
                             .ApplyTrapLayers = &ApplyTrapLayers,
                             .Quality = &Quality,
                             .PercentageTable = &SetInteger<26>,
                             .Opacity = &Opacity,
                             .SetInteger28 = &SetInteger<28>,
                             .ShowSeparations = none,
                             .EngineSwitch = &EngineSwitch,
                             .InitColorEngine = &InitEngine,
                             .Loaded = &Loaded,
                             .NoOperation = &NoOperation,
                             .SetInteger34 = &SetInteger<34>,
                             .SetInteger35 = &SetInteger<35>,
                             .SetInteger36 = &SetInteger<36>,
                             .SetPaper = &SetPaper,
                             .GetPaper = &GetPaper,
                             .GetOpacity = &GetOpacity,
                             .Highlight = none,
                             .BuildPressCurves = none,
                             .SetReal42 = &SetReal<42>,
                             .TakeConversionPolicy = &TakePolicy,
                             .ColorEngineFlag = &EngineFlag,
                             .HideSwitch = &HideSwitch,
                             .PreviewQuery2 = none,
                             .SetInteger47 = &SetInteger<47>,
                             .PreviewFlag = &PreviewFlag,
                             .PressCurve = &PressCurve};
  return SlotsOf(suite);
}

// The graphics-object table, built the same way as the kernel table.
std::vector<TNSlot> ODLSlots() {
  const TNVoskODLSuite suite = {.NewRequest = &NewRequest,
                                .Convert = &Convert,
                                .FreeRequest = &FreeRequest,
                                .RequestText = &RequestText,
                                .TrackingState = &TrackingState,
                                .OpenSession = &OpenSession,
                                .CloseSession = &CloseSession,
                                .CancelSession = &CancelSession,
                                .AppendTriple = &AppendTriple,
                                .ResetTracker = &ResetTracker};
  return SlotsOf(suite);
}

// The channel-mapping table is a separate vector with the same four functions.
std::vector<TNSlot> NotifierSlots() { return SlotsOf(TNFourSlotSuite{{&FourSlotNone, &FourSlotNone, &FourSlotNone, &FourSlotNone}}); }
std::vector<TNSlot> ChannelMappingSlots() { return NotifierSlots(); }

}  // namespace host
