// The host emulator itself: suites by name and version, publication by
// sibling plug-ins, documents and their saved files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CMS/TCMS.h"
#include "REUSE/files.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using hostemu::ErrText;
using hostemu::Host;

// Fixture around a Host built from default options, with no module loaded. Suite acquires through
// the basic suite and records each name and version so the destructor can release them. A test
// that makes a suite disappear itself has to drop its record, as the sibling test does after
// Shutdown.
struct Emulator : ::testing::Test {
  Emulator() : host(hostemu::Options{}) {}
  template <class T>
  const T* Suite(const char* name, int32_t version) {
    const void* p = nullptr;
    // The pair is recorded whether or not the acquire succeeds, and the returned pointer is
    // whatever the host wrote.
    EXPECT_EQ(host.BasicSuite()->AcquireSuite(name, version, &p), 0) << name;
    acquired.emplace_back(name, version);
    return static_cast<const T*>(p);
  }
  ~Emulator() override {
    for (auto& [n, v] : acquired) host.BasicSuite()->ReleaseSuite(n.c_str(), v);
  }
  Host host;
  std::vector<std::pair<std::string, int32_t>> acquired;
};

TEST_F(Emulator, SuitesAreFoundByNameAndExactVersion) {
  const PIBasicSuite* basic = host.BasicSuite();
  // p points at itself so that a failed acquire can be seen clearing it to null.
  const void* p = &p;
  // Only the exact version matches: the document suite is offered at 17, so asking for 16 is not
  // found even though a newer one exists.
  EXPECT_EQ(ErrText(basic->AcquireSuite(kPIDocumentSuite, 16, &p)), "S!Fd");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(ErrText(basic->AcquireSuite("AI Nothing Suite", 1, &p)), "S!Fd");
  EXPECT_EQ(ErrText(basic->AcquireSuite(nullptr, 1, &p)), "PARM");
  EXPECT_EQ(ErrText(basic->AcquireSuite(kPIDocumentSuite, 17, nullptr)), "PARM");
  // Releasing a suite that was never acquired is a parameter error, not a silent no-op.
  EXPECT_EQ(ErrText(basic->ReleaseSuite(kPIDocumentSuite, 17)), "PARM");  // not held
  // Each listed suite must be present at exactly this version; the last group only has to be
  // offered, not callable.
  for (auto [name, version] : std::vector<std::pair<const char*, int32_t>>{
           {kPIBasicSuite, 4}, {kPIAccessSuite, 3}, {kPIBlocksSuite, 2}, {kPISuitesSuite, 2},
           {kPIPluginsSuite, 6}, {kPIRuntimeSuite, 13}, {kPINotifierSuite, 4}, {kPITimerSuite, 5},
           {kPIFoldersSuite, 5}, {kPIFilePathSuite, 6}, {kPIUnicodeStringSuite, 8}, {kPIUserSuite, 17},
           {kPIDocumentSuite, 17}, {kPIDictionarySuite, 10}, {kPIArraySuite, 6}, {kPIEntrySuite, 7},
           {kPICustomColorSuite, 8}, {kPISwatchListSuite, 7}, {kPIColorConversionSuite, 10},
           {kPIOverrideColorConversionSuite, 8}, {kPIUndoSuite, 2}, {kPIActionManagerSuite, 5},
           {kPIDiagnosticsSuite, 1}, {kPIPreferencesSuite, 1}, {kPIInkSuite, 17},
           // offered without functions
           {kPIPanelSuite, 4}, {kPIPanelFlyoutMenuSuite, 2}, {kPIContextSuite, 10}, {kPIMenuSuite, 11},
           {kPIArtboardSuite, 4}, {kPIURLSuite, 3}, {kPIShapeConstructionSuite, 8}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(host.HasSuite(name, version));
  }
  // A null argument makes IsEqual answer false instead of failing.
  EXPECT_FALSE(basic->IsEqual("a", nullptr));
  EXPECT_TRUE(basic->IsEqual("Startup", "Startup"));
}

// Message handler of the sibling plug-in; it answers 0 to every message it gets.
PIErr Sibling(const char*, const char*, void*) { return 0; }
int32_t Twice(int32_t v) { return 2 * v; }

// A plug-in added to the host publishes a function table through the suites suite, and an acquire
// by the same name and version returns that table.
TEST_F(Emulator, SiblingPluginsPublishAndAcquireSuites) {
  struct Table {
    int32_t (*twice)(int32_t);
  };
  // Static so that the table's address stays valid for as long as the suite is published.
  static const Table kTable = {Twice};
  PIPluginRef sibling = host.AddPlugin("sibling", Sibling);
  auto* suites = Suite<PISuitesSuite>(kPISuitesSuite, kPISuitesSuiteVersion);
  PISuiteRef ref = nullptr;
  // Publishing the same name and version a second time gives DUP!, and a null name gives PARM.
  ASSERT_EQ(suites->AddSuite(sibling, "TN Twice Suite", 3, 1, &kTable, &ref), 0);
  EXPECT_NE(ref, nullptr);
  EXPECT_EQ(ErrText(suites->AddSuite(sibling, "TN Twice Suite", 3, 1, &kTable, &ref)), "DUP!");
  EXPECT_EQ(ErrText(suites->AddSuite(sibling, nullptr, 3, 1, &kTable, &ref)), "PARM");
  auto* t = Suite<Table>("TN Twice Suite", 3);
  EXPECT_EQ(t->twice(21), 42);
  // The one hold comes from the Suite call just above.
  EXPECT_EQ(host.Held("TN Twice Suite"), 1);
  // Suites of plug-ins leave with them at shut-down.
  host.Shutdown();
  EXPECT_FALSE(host.HasSuite("TN Twice Suite", 3));
  // The suite left at shut-down, so its record is removed and the destructor does not release it.
  acquired.pop_back();
}

TEST_F(Emulator, BlocksUnicodeAndPaths) {
  auto* blocks = Suite<PIBlocksSuite>(kPIBlocksSuite, 2);
  void* b = nullptr;
  ASSERT_EQ(blocks->AllocateBlock(400, "VoskSuite", &b), 0);
  std::memset(b, 0, 400);
  void* b2 = nullptr;
  ASSERT_EQ(blocks->ReallocateBlock(b, 800, "VoskSuite", &b2), 0);
  EXPECT_EQ(blocks->FreeBlock(b2), 0);
  // Freeing a block a second time is caught and answered with PARM.
  EXPECT_EQ(ErrText(blocks->FreeBlock(b2)), "PARM");  // not a live block

  auto* u = Suite<PIUnicodeStringSuite>(kPIUnicodeStringSuite, 8);
  PIUnicodeStringRef s = nullptr;
  ASSERT_EQ(u->NewFromUTF8("Pantone\xC2\xAE 485 \xF0\x9F\x8E\xA8", &s), 0);
  const uint16_t* w = nullptr;
  size_t n = 0;
  ASSERT_EQ(u->GetUTF16(s, &w, &n), 0);
  // Counted: "Pantone" 7, the registered sign 1, a space 1, "485" 3 and a space 1 make 13, and the
  // emoji lies outside the basic plane and takes a surrogate pair, giving 15.
  EXPECT_EQ(n, 15u);  // the emoji takes two code units
  const char* back = nullptr;
  ASSERT_EQ(u->GetUTF8(s, &back), 0);
  EXPECT_STREQ(back, "Pantone\xC2\xAE 485 \xF0\x9F\x8E\xA8");
  EXPECT_EQ(u->Dispose(s), 0);
  EXPECT_EQ(ErrText(u->Dispose(s)), "PARM");
  // \xC3 starts a two-byte sequence, but '(' is not a continuation byte. Conversion still
  // succeeds, putting U+FFFD (bytes EF BF BD) in place of the broken byte and keeping the rest of
  // the text.
  ASSERT_EQ(u->NewFromUTF8("bad \xC3( end", &s), 0);
  ASSERT_EQ(u->GetUTF8(s, &back), 0);
  EXPECT_STREQ(back, "bad \xEF\xBF\xBD( end");
  u->Dispose(s);
}

// Custom colors live in the current document: creating one without a document is DOC?, a second
// "Red" is DUP!, and names are checked for content and length.
TEST_F(Emulator, CustomColorsAndSwatchesOfTheCurrentDocument) {
  auto* cc = Suite<PICustomColorSuite>(kPICustomColorSuite, 8);
  auto* sw = Suite<PISwatchListSuite>(kPISwatchListSuite, 7);
  PICustomColor def{kPICustomLab, {50, 127, -140, 0}, kPICustomSpot};
  PICustomColorHandle c = nullptr;
  EXPECT_EQ(ErrText(cc->NewCustomColor(&def, "Red", &c)), "DOC?");  // no document yet
  host.documents().New("Untitled-1");
  ASSERT_EQ(cc->NewCustomColor(&def, "Red", &c), 0);
  PICustomColorHandle dup = nullptr;
  EXPECT_EQ(ErrText(cc->NewCustomColor(&def, "Red", &dup)), "DUP!");
  // Refused: two process-color names, one capitalised and one in lower case, an empty name, and a
  // name of exactly 32 characters.
  for (const char* refused : {"Cyan", "magenta", "", "A name of thirty-two characters!"}) {
    SCOPED_TRACE(refused);
    PICustomColorHandle r = nullptr;
    EXPECT_NE(cc->NewCustomColor(&def, refused, &r), 0);
  }
  PICustomColorHandle ok31 = nullptr;
  // 31 ASCII characters is the longest name that is accepted.
  EXPECT_EQ(cc->NewCustomColor(&def, "A name of thirty-one characters", &ok31), 0);
  // Characters count, not bytes: 31 of them in 36 bytes are a name, 32 are not.
  PICustomColorHandle umlauts = nullptr;
  // Counted: Grün 4, Ölfarbe 7, Ärger 5, Übermaß 7 and Weiß 4 make 27, plus 4 spaces gives 31
  // characters. That is accepted even though the UTF-8 bytes are more than 32; the extra "t" makes
  // 32 characters and is refused.
  EXPECT_EQ(cc->NewCustomColor(&def, "Grün Ölfarbe Ärger Übermaß Weiß", &umlauts), 0);
  EXPECT_NE(cc->NewCustomColor(&def, "Grün Ölfarbe Ärger Übermaß Weißt", &umlauts), 0);

  // A null swatch list stands for the current document's list, here and in the calls below.
  PISwatchRef s = sw->InsertNthSwatch(nullptr, -1);
  ASSERT_NE(s, nullptr);
  PISwatchColor color{kPIColorCustom, {0, 0, 0, 0}, c, 0.0};
  EXPECT_EQ(sw->SetSwatchColor(s, &color), 0);
  EXPECT_EQ(sw->SetSwatchName(s, "Red"), 0);
  EXPECT_EQ(sw->GetSwatchByName(nullptr, "Red"), s);
  EXPECT_EQ(sw->CountSwatches(nullptr), 1);
  // The handle is the address of a local struct, not one of the document's custom colors, so
  // SetSwatchColor checks handles against the document's live colors and refuses it.
  PISwatchColor bogus{kPIColorCustom, {0, 0, 0, 0}, reinterpret_cast<PICustomColorHandle>(&def), 0.0};
  EXPECT_EQ(ErrText(sw->SetSwatchColor(s, &bogus)), "PARM");
  // With 1 as the last argument, removing the swatch also deletes the custom color it used, as the
  // KEY? lookup below shows.
  EXPECT_EQ(sw->RemoveSwatch(nullptr, s, 1), 0);
  EXPECT_EQ(sw->CountSwatches(nullptr), 0);
  PICustomColorHandle found = nullptr;
  EXPECT_EQ(ErrText(cc->FindCustomColor("Red", &found)), "KEY?");  // deleted with the swatch
}

// Conversion runs through the color engine with the data tree that KM_DATA_CMS_V010 names. With no
// tree it is refused; with a tree, results are compared against a link built directly on the
// engine.
TEST_F(Emulator, ColorConversionGoesThroughTheEnginesProcesses) {
  auto* conv = Suite<PIColorConversionSuite>(kPIColorConversionSuite, 10);
  float lab[3] = {50.f, 0.f, 0.f}, rgb[3], back[3], cmyk[4];
  PIBool inGamut = 0;
  // Without a data tree there is no engine to convert with: refused, not guessed.
  host_test::ScopedEnv env;
  // env restores KM_DATA_CMS_V010 when the test ends, so the changes below do not leak into other
  // tests.
  host_test::TempDir dir;
  env.Set("KM_DATA_CMS_V010", dir.Path() + "/none");
  EXPECT_EQ(ErrText(conv->ConvertSampleColor(kPISpaceLab, lab, kPISpaceCMYK, cmyk, nullptr)), "CANT");
  // A copy of the build's default tree: links made are stored in its w/ part.
  const std::string tree = dir.Path() + "/tree";
  std::filesystem::copy(std::string(TINTORA_BINARY_DIR) + "/data/km_data_cms_pinetta_v010", tree,
                        std::filesystem::copy_options::recursive);
  env.Set("KM_DATA_CMS_V010", tree);
  // Lab 50/0/0 is a neutral gray, which is inside the RGB gamut and must come back within 0.5 in
  // each channel.
  ASSERT_EQ(conv->ConvertSampleColor(kPISpaceLab, lab, kPISpaceRGB, rgb, &inGamut), 0);
  EXPECT_TRUE(inGamut);
  ASSERT_EQ(conv->ConvertSampleColor(kPISpaceRGB, rgb, kPISpaceLab, back, nullptr), 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], lab[i], 0.5);
  // Lab to CMYK is the engine's link to the tree's print profile, value for value.
  float red[3] = {50, 60, 40};
  // The reference below builds its own link from "lab" to the tree's print profile with intent 1,
  // and the suite's CMYK must match it to 1e-5.
  ASSERT_EQ(conv->ConvertSampleColor(kPISpaceLab, red, kPISpaceCMYK, cmyk, &inGamut), 0);
  TCMS_Context engine;
  ASSERT_EQ(TCMS_InitCMSRootDirSpec(engine, tree), 0);
  TCMS_LinkParams params;
  params.intent = 1;
  TCMS_ProcLink link = TCMS_ProcLinkNew(engine, TCMS_ProcNew(engine, "lab"),
                                        TCMS_ProcNew(engine, "ISOCoated_v2_eci.icc"), params);
  ASSERT_TRUE(link);
  const double in[3] = {50, 60, 40};
  double want[4];
  ASSERT_EQ(TCMS_ProcLinkConvert(link, in, want, 1, 0), 0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(cmyk[i], want[i], 1e-5) << i;
  EXPECT_GT(cmyk[1], 0.5);  // a red has magenta, and more than the naive 1 - max would give it black
  // A Lab a of 127 and b of -140 is far outside the RGB gamut, so the conversion succeeds but
  // reports out of gamut.
  float vivid[3] = {50, 127, -140};
  ASSERT_EQ(conv->ConvertSampleColor(kPISpaceLab, vivid, kPISpaceRGB, rgb, &inGamut), 0);
  EXPECT_FALSE(inGamut);
  // 9 is not an accepted color space, so the source space is refused with PARM.
  EXPECT_EQ(ErrText(conv->ConvertSampleColor(9, lab, kPISpaceRGB, rgb, nullptr)), "PARM");
}

// Each undo step removes one recorded change of the current document, and redo brings back the
// same objects by identity.
TEST_F(Emulator, UndoRevertsTheDocumentsContentAndRedoPutsItBack) {
  auto* undo = Suite<PIUndoSuite>(kPIUndoSuite, 2);
  auto* cc = Suite<PICustomColorSuite>(kPICustomColorSuite, 8);
  auto* sw = Suite<PISwatchListSuite>(kPISwatchListSuite, 7);
  hostemu::Document* d = host.documents().New("Untitled-1");
  PICustomColor def{kPICustomLab, {50, 60, 40, 0}, kPICustomSpot};
  PICustomColorHandle c = nullptr;
  ASSERT_EQ(cc->NewCustomColor(&def, "Red", &c), 0);
  PISwatchRef s = sw->InsertNthSwatch(nullptr, -1);
  ASSERT_NE(s, nullptr);
  PISwatchColor color{kPIColorCustom, {0, 0, 0, 0}, c, 0.0};
  ASSERT_EQ(sw->SetSwatchColor(s, &color), 0);
  ASSERT_EQ(sw->SetSwatchName(s, "Red"), 0);
  // The first undo takes the swatch away while the custom color stays; the second undo removes the
  // custom color.
  ASSERT_EQ(undo->UndoChanges(), 0);  // the new swatch goes
  EXPECT_EQ(sw->CountSwatches(nullptr), 0);
  EXPECT_NE(d->FindCustomColor("Red"), nullptr);
  ASSERT_EQ(undo->UndoChanges(), 0);  // and the custom color
  EXPECT_EQ(d->FindCustomColor("Red"), nullptr);
  ASSERT_EQ(undo->RedoChanges(), 0);
  ASSERT_EQ(undo->RedoChanges(), 0);
  // The same objects come back, with what was set on them after their transaction.
  ASSERT_EQ(sw->CountSwatches(nullptr), 1);
  // Redo restores the original swatch and custom color objects rather than copies, so handles the
  // caller held before the undo are valid again.
  EXPECT_EQ(sw->GetNthSwatch(nullptr, 0), s);
  EXPECT_EQ(sw->GetSwatchByName(nullptr, "Red"), s);
  PISwatchColor got{};
  ASSERT_EQ(sw->GetSwatchColor(s, &got), 0);
  EXPECT_EQ(got.custom, c);
  EXPECT_EQ(d->FindCustomColor("Red"), reinterpret_cast<hostemu::CustomColor*>(c));
}

// Undo history of the current document: counting without a document is DOC?, the tag set on the
// newest transaction travels with it into the redo list, and stepping past either end answers
// RNG?.
TEST_F(Emulator, UndoHistoryAndTagsWithNotifications) {
  auto* undo = Suite<PIUndoSuite>(kPIUndoSuite, 2);
  int32_t past = -1, future = -1;
  // Even when it fails, CountTransactions writes 0 into past, as the next check shows.
  EXPECT_EQ(ErrText(undo->CountTransactions(&past, &future)), "DOC?");
  EXPECT_EQ(past, 0);
  hostemu::Document* d = host.documents().New("Untitled-1");
  d->Record("one", d->Snapshot());
  d->Record("two", d->Snapshot());
  // The tag goes on the newest transaction, "two", which the undo below moves into the redo list.
  ASSERT_EQ(undo->SetTag("TGVoskTagUndoSilent", 2), 0);
  ASSERT_EQ(undo->UndoChanges(), 0);
  ASSERT_EQ(undo->CountTransactions(&past, &future), 0);
  EXPECT_EQ(past, 1);
  EXPECT_EQ(future, 1);
  PIUndoTransactionRef t = nullptr;
  ASSERT_EQ(undo->GetNthTransaction(0, &t), 0);  // the next redo
  const char* tag = nullptr;
  int32_t value = 0;
  ASSERT_EQ(undo->GetTransactionTag(t, &tag, &value), 0);
  EXPECT_STREQ(tag, "TGVoskTagUndoSilent");
  EXPECT_EQ(value, 2);
  // Negative indices are out of range.
  EXPECT_EQ(ErrText(undo->GetNthTransaction(-2, &t)), "RNG?");
  // Only the undo broadcast: Record and SetTag added nothing to the list.
  EXPECT_EQ(host.broadcasts,
            (std::vector<std::string>{"AI Command Notifier: Before Undo", "AI Command Notifier: After Undo"}));
  ASSERT_EQ(undo->RedoChanges(), 0);
  EXPECT_EQ(ErrText(undo->RedoChanges()), "RNG?");
  d->Record("three", d->Snapshot());  // a new transaction drops the redo history
  EXPECT_TRUE(d->future.empty());
}

// Notification handler that logs the type of each notifier message into the current host's log;
// messages from other callers are ignored.
PIErr Recorder(const char* caller, const char*, void* message) {
  if (std::strcmp(caller, kPINotifierCaller) == 0)
    Host::Current()->log.push_back({"recorder", static_cast<PINotifierMessage*>(message)->type, ""});
  return 0;
}

// The recorder subscribes to six notification types, so only those show up in the log. The
// expected list is the exact order in which the host's user actions send them.
TEST_F(Emulator, UserActionsOnDocumentsSendTheirNotifications) {
  PIPluginRef p = host.AddPlugin("recorder", Recorder);
  auto* n = Suite<PINotifierSuite>(kPINotifierSuite, 4);
  for (const char* type : {"AI Document Opened Notifier", "AI Document Changed Notifier",
                           "AI Command Notifier: Before Save", "AI Command Notifier: Before Close",
                           "AI Document Closed Notifier", "AI Command Notifier: After Undo"}) {
    PINotifierHandle h = nullptr;
    ASSERT_EQ(n->AddNotifier(p, "rec", type, &h), 0);
  }
  host_test::TempDir dir;
  hostemu::Document* d = host.NewDocument("A");
  host.Edit("Move");
  EXPECT_TRUE(host.Undo());
  EXPECT_FALSE(host.Undo());
  ASSERT_TRUE(host.SaveDocument(d, dir.Path() + "/a.tdoc"));
  host.CloseDocument(d);
  // Closing a document that is already closed sends nothing, so the log ends with a single Closed
  // notice.
  host.CloseDocument(d);  // already closed: nothing happens
  std::vector<std::string> got;
  for (const auto& l : host.log) got.push_back(l.category);
  EXPECT_EQ(got, (std::vector<std::string>{"AI Document Opened Notifier", "AI Document Changed Notifier",
                                            "AI Command Notifier: After Undo", "AI Command Notifier: After Undo",
                                            "AI Command Notifier: Before Save", "AI Command Notifier: Before Close",
                                            "AI Document Closed Notifier"}));
}

// Saving and reopening a document keeps its name, layers, undo depth, swatches and custom colors.
// The dictionary round-trips too, with its typed entries, nested arrays and dictionaries, and
// Unicode strings.
TEST_F(Emulator, DocumentRoundTripsThroughItsFile) {
  host_test::TempDir dir;
  auto* dict = Suite<PIDictionarySuite>(kPIDictionarySuite, 10);
  auto* arr = Suite<PIArraySuite>(kPIArraySuite, 6);
  auto* ent = Suite<PIEntrySuite>(kPIEntrySuite, 7);
  auto* doc = Suite<PIDocumentSuite>(kPIDocumentSuite, 17);
  auto* u = Suite<PIUnicodeStringSuite>(kPIUnicodeStringSuite, 8);
  auto* cc = Suite<PICustomColorSuite>(kPICustomColorSuite, 8);
  auto* sw = Suite<PISwatchListSuite>(kPISwatchListSuite, 7);

  hostemu::Document* d = host.documents().New("Poster");
  d->layers.push_back("trap layer");
  PIDocumentHandle h = nullptr;
  ASSERT_EQ(doc->GetCurrentDocument(&h), 0);
  PIDictionaryRef dd = nullptr;
  ASSERT_EQ(doc->GetDictionary(h, &dd), 0);
  ASSERT_EQ(dict->SetIntegerEntry(dd, dict->Key("AI12_SpotColorMode"), 1), 0);
  // "EA_InkBooksList": an array of dictionaries with a Unicode entry.
  PIArrayRef list = nullptr;
  ASSERT_EQ(arr->CreateArray(&list), 0);
  PIDictionaryRef rec = nullptr;
  ASSERT_EQ(dict->CreateDictionary(&rec), 0);
  dict->SetStringEntry(rec, dict->Key("EA_InkBooksInkName"), "PANTONE 485 C");
  PIUnicodeStringRef gui = nullptr;
  u->NewFromUTF8("PANTONE\xC2\xAE Solid Coated", &gui);
  dict->SetUnicodeStringEntry(rec, dict->Key("EA_InkBooksBookGUIName"), gui);
  PIEntryRef e = ent->FromDictionary(rec);
  arr->AppendEntry(list, e);
  ent->Release(e);
  dict->Release(rec);
  e = ent->FromArray(list);
  dict->SetEntry(dd, dict->Key("EA_InkBooksList"), e);
  ent->Release(e);
  // Changing the array after storing it changes the stored one (shared).
  PIEntryRef real = ent->FromReal(0.25);
  arr->AppendEntry(list, real);
  ent->Release(real);
  arr->Release(list);
  dict->Release(dd);

  PICustomColor def{kPICustomLab, {50, 127, -140, 0}, kPICustomSpot};
  PICustomColorHandle c = nullptr;
  ASSERT_EQ(cc->NewCustomColor(&def, "PANTONE 485 C", &c), 0);
  PISwatchRef s = sw->InsertNthSwatch(nullptr, -1);
  PISwatchColor sc{kPIColorCustom, {0, 0, 0, 0}, c, 0.0};
  sw->SetSwatchColor(s, &sc);
  sw->SetSwatchName(s, "PANTONE 485 C");
  PISwatchRef s2 = sw->InsertNthSwatch(nullptr, -1);
  PISwatchColor four{kPIColorFourColor, {0.1, 0.2, 0.3, 0.4}, nullptr, 0.0};
  sw->SetSwatchColor(s2, &four);
  sw->SetSwatchName(s2, "CMYK 10,20,30,40");
  // Undo depth before the save, compared with the reopened document's history below.
  size_t undoCount = d->past.size();

  std::string path = dir.Path() + "/poster.tdoc";
  std::string error;
  ASSERT_TRUE(host.documents().Save(d, path, &error)) << error;
  // With the only document closed, there is no current document until Open makes one.
  host.documents().Close(d);
  EXPECT_EQ(host.documents().Current(), nullptr);

  hostemu::Document* o = host.documents().Open(path, &error);
  ASSERT_NE(o, nullptr) << error;
  EXPECT_EQ(o->name, "Poster");
  // "Layer 1" is a document's initial layer; the added layer follows it.
  EXPECT_EQ(o->layers, (std::vector<std::string>{"Layer 1", "trap layer"}));
  EXPECT_EQ(o->past.size(), undoCount);
  ASSERT_EQ(o->swatches.size(), 2u);
  EXPECT_EQ(o->swatches[0]->color.kind, kPIColorCustom);
  auto* oc = reinterpret_cast<hostemu::CustomColor*>(o->swatches[0]->color.custom);
  EXPECT_EQ(oc, o->FindCustomColor("PANTONE 485 C"));
  EXPECT_EQ(oc->color.kind, kPICustomLab);
  EXPECT_DOUBLE_EQ(oc->color.c[2], -140);
  EXPECT_DOUBLE_EQ(o->swatches[1]->color.c[3], 0.4);

  // A null document handle gives the dictionary of the current document, which is now the reopened
  // one.
  ASSERT_EQ(doc->GetDictionary(nullptr, &dd), 0);
  int32_t mode = 0;
  EXPECT_EQ(dict->GetIntegerEntry(dd, dict->Key("AI12_SpotColorMode"), &mode), 0);
  EXPECT_EQ(mode, 1);
  const char* str = nullptr;
  // Entries keep their stored type, so reading the integer entry as a string answers TYP?.
  EXPECT_EQ(ErrText(dict->GetStringEntry(dd, dict->Key("AI12_SpotColorMode"), &str)), "TYP?");
  ASSERT_EQ(dict->GetEntry(dd, dict->Key("EA_InkBooksList"), &e), 0);
  ASSERT_EQ(ent->ToArray(e, &list), 0);
  EXPECT_EQ(arr->Size(list), 2);
  PIEntryRef first = nullptr;
  ASSERT_EQ(arr->GetEntry(list, 0, &first), 0);
  ASSERT_EQ(ent->ToDictionary(first, &rec), 0);
  ASSERT_EQ(dict->GetStringEntry(rec, dict->Key("EA_InkBooksInkName"), &str), 0);
  EXPECT_STREQ(str, "PANTONE 485 C");
  PIUnicodeStringRef back = nullptr;
  // GetUnicodeStringEntry writes into a string that already exists, so an empty one is created to
  // receive the value.
  u->NewFromUTF8("", &back);
  ASSERT_EQ(dict->GetUnicodeStringEntry(rec, dict->Key("EA_InkBooksBookGUIName"), back), 0);
  u->GetUTF8(back, &str);
  EXPECT_STREQ(str, "PANTONE\xC2\xAE Solid Coated");
  u->Dispose(back);
  u->Dispose(gui);
  dict->Release(rec);
  ent->Release(first);
  arr->Release(list);
  ent->Release(e);
  dict->Release(dd);
}

// A file that cannot be read as a document makes Open return null with error text, and the current
// document stays Keep. A save that cannot write leaves the earlier file byte for byte as it was.
TEST_F(Emulator, BadDocumentFilesAreRejectedWithoutHarm) {
  host_test::TempDir dir;
  hostemu::Document* keep = host.documents().New("Keep");
  std::string path = dir.Path() + "/keep.tdoc";
  ASSERT_TRUE(host.documents().Save(keep, path));
  auto original = km::ReadFile(path);
  struct Case {
    const char* name;
    const char* text;
  };
  // Cases: text that is not JSON, another format, an unsupported version, a document missing its
  // required members, and a swatch whose custom color "none" is not among customColors.
  for (Case c : {Case{"not-json", "{ nope"}, Case{"other-format", R"({"format":"x","version":1})"},
                 Case{"version", R"({"format":"tintora-host document","version":2})"},
                 Case{"missing", R"({"format":"tintora-host document","version":1,"name":"x"})"},
                 Case{"bad-swatch",
                      R"({"format":"tintora-host document","version":1,"name":"x","dictionary":{},"customColors":[],)"
                      R"("swatches":[{"name":"s","color":{"kind":"custom","custom":"none","tint":0}}],)"
                      R"("layers":[],"undo":[],"redo":[]})"}}) {
    SCOPED_TRACE(c.name);
    std::string bad = dir.Path() + "/" + c.name + ".tdoc";
    std::ofstream(bad) << c.text;
    std::string error;
    EXPECT_EQ(host.documents().Open(bad, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(host.documents().Current(), keep);
  }
  std::string error;
  EXPECT_EQ(host.documents().Open(dir.Path() + "/absent.tdoc", &error), nullptr);
  // Saving to a folder that does not exist leaves the earlier file alone.
  EXPECT_FALSE(host.documents().Save(keep, dir.Path() + "/no/such/folder/keep.tdoc", &error));
  EXPECT_EQ(km::ReadFile(path), original);
}

}  // namespace
