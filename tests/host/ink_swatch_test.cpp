// Ink books as host swatches through the real module: the book list, the ink
// cache, swatches in CMYK and Lab mode, long names with their alert, name
// resolution and the document record of books.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "CMS/CMSEngine.h"
#include "CMS/InkColor.h"
#include "CMS/TIDB.h"
#include "KernelCMS/ColorimetryEngine.h"
#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using host_test::ModuleOptions;
using host_test::ScopedEnv;
using host_test::TempDir;
using hostemu::Host;

// Name of the book created with type 2 below; it stays out of the local book list and is removed
// from the tree when the book cache is cleared.
constexpr const char* kLibraryId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Lab values and opacity for one test ink; opacity 0 makes an ink read as not opaque.
struct InkSpec {
  const char* name;
  double L, a, b;
  double opacity;
};

// The build's default data tree (the host converts colors through its
// processes) with a few books, written through the ink database.
void MakeBooks(const std::string& root) {
  std::filesystem::create_directories(root);
  // The copied tree is the data that both the module and the color engine read.
  std::filesystem::copy(std::string(TINTORA_BINARY_DIR) + "/data/km_data_cms_pinetta_v010", root,
                        std::filesystem::copy_options::recursive);
  // Opens the ink database over the copied tree.
  TIDB_Context ctx = TIDB_OpenLibrary(root);
  ASSERT_TRUE(ctx);
  // An ASSERT inside the lambda returns from the lambda only, so a failing book stops its own inks
  // while the following books are still made.
  auto book = [&](const char* name, const char* gui, int type, std::initializer_list<InkSpec> inks) {
    ASSERT_EQ(TIDB_CreateBook(ctx, name, gui, 1, 4, 5, type, true, nullptr), 0) << name;
    for (const auto& s : inks) {
      const double v[] = {s.L, s.a, s.b};
      // Each ink is defined by its Lab values and stored at the first free position at the end of
      // its book.
      TInk ink = TIDB_NewColorInk(ctx, "lab", v, 3, s.opacity, s.name, 0, "");
      int p = 0, r = 0, c = 0;
      ASSERT_EQ(TIDB_GetFreePositionAtEnd(ctx, name, &p, &r, &c), 0);
      ASSERT_EQ(TIDB_AddInk(ctx, name, p, r, c, ink, s.name, false), 0) << s.name;
    }
    // Flushing writes the book into the tree.
    ASSERT_EQ(TIDB_FlushBook(ctx, name), 0) << name;
  };
  // Chosen inks: names of 31 and 32 characters for the truncation test, Vivid with a = 130 and b =
  // -140 for the Lab limit, and Shared, also in ClassicColors, for the resolution order.
  book("designer", "Designer Inks", 0,
       {{"Warm Red", 50, 60, 40, 1.0},
        {"Exactly thirty-one characters!!", 60, 10, 10, 1.0},
        {"Exactly thirty-two characters!!!", 60, 10, 20, 1.0},
        {"Vivid", 50, 130, -140, 1.0},
        {"Shared", 40, 0, 0, 1.0}});
  book("ClassicColors", "", 0, {{"Classic Blue", 30, 10, -50, 1.0}, {"Shared", 45, 5, 5, 1.0}});
  book("process", "", 0, {{"Cyan", 55, -37, -50, 1.0}, {"Magenta", 48, 74, -3, 1.0}});
  // Opacity 0: the ink the opacity check expects to read as not opaque.
  book("other", "Other Book", 0, {{"Transparent", 80, 0, 0, 0.0}});
  book(kLibraryId, "Cloud Library", 2, {{"Cloud Green", 60, -50, 30, 1.0}});
  // Listed after the local books; "CHROMASET 185 C" resolves to its ink "185".
  book("cs_fg_c", "", 0, {{"185", 47, 72, 40, 1.0}});
}

struct InkSwatches : ::testing::Test {
  InkSwatches() {
    // The variable and the books are in place before the module loads and starts, so the first
    // book list it reads already holds them.
    env.Set("TINTORA_COMMON_DOCUMENTS", dir.Path());
    MakeBooks(Tree());
    std::string error;
    plugin = host.LoadModule(host_test::ModulePath(), &error);
    EXPECT_NE(plugin, nullptr) << error;
    // The module is started as the host would: the start-up message, then the application-started
    // notification.
    host.Startup();
    host.ApplicationStarted();
    ink = host.Acquire<TNSlot>(kTNInkBookSuite, kTNInkBookSuiteVersion);
    EXPECT_NE(ink, nullptr);
    // The document whose swatches, custom colors and dictionary the tests inspect.
    doc = host.NewDocument("Doc");
  }
  ~InkSwatches() override {
    // The test's hold on the suite is given back before the application and the module shut down.
    host.ReleaseSuite(kTNInkBookSuite, kTNInkBookSuiteVersion);
    host.ApplicationShutdown();
    host.Shutdown();
  }
  // Casts the suite table's entry at slot to the function type F; the slot number and F must
  // belong together, as nothing checks them.
  template <class F>
  F Fn(int slot) {
    return reinterpret_cast<F>(ink[slot]);
  }
  // Slot 3 finds a book's index by exact name, -1 if there is none.
  int32_t Book(const char* name) { return Fn<TNFindInkBook>(3)(name); }
  TNInkRef Ref(const char* book, const char* name) {
    // Every field starts at -1 so an unfilled reference cannot pass as a valid one; slot 8 must
    // answer 1.
    TNInkRef r{-1, -1, -1, -1};
    EXPECT_EQ(Fn<TNGetInkReference>(8)(Book(book), name, &r), 1) << book << "/" << name;
    return r;
  }
  // Slot 14 writes its answer into the document's record of books, slot 25 neither writes nor
  // consults that record; both buffers start as "x" so an answer that leaves them untouched shows.
  std::pair<std::string, std::string> Resolve(const char* name, bool record = true) {
    char book[256] = "x", inkName[256] = "x";
    Fn<TNFindInkForName>(record ? 14 : 25)(name, book, inkName);
    return {book, inkName};
  }
  const hostemu::CustomColor* Custom(const std::string& name) { return doc->FindCustomColor(name); }
  std::string Tree() const { return dir.Path() + "/Tintora/km_data_cms_pinetta_v010"; }
  std::string RecordBook(const std::string& color) {
    auto it = doc->dictionary->entries.find("EA_InkBooksList");
    if (it == doc->dictionary->entries.end()) return "<no list>";
    for (const auto& v : std::get<hostemu::Ref<hostemu::Array>>(it->second)->items) {
      auto& d = std::get<hostemu::Ref<hostemu::Dict>>(v)->entries;
      if (std::get<std::string>(d.at("EA_InkBooksInkName")) == color) {
        auto b = d.find("EA_InkBooksBookName");
        return b == d.end() ? "" : std::get<std::string>(b->second);
      }
    }
    return "<none>";
  }

  // env and dir are declared before host, so both outlive it.
  ScopedEnv env;
  TempDir dir;
  Host host{ModuleOptions()};
  PIPluginRef plugin = nullptr;
  // The ink book suite's table, valid until the destructor releases the suite.
  const TNSlot* ink = nullptr;
  hostemu::Document* doc = nullptr;
};

TEST_F(InkSwatches, SiblingGetsTheThirtyFourSlotTable) {
  // Only version 6 of the suite is published, not 5.
  ASSERT_TRUE(host.HasSuite(kTNInkBookSuite, 6));
  EXPECT_FALSE(host.HasSuite(kTNInkBookSuite, 5));
  for (int i = 0; i < kTNInkBookSuiteSlots; ++i) EXPECT_NE(ink[i], nullptr) << i;
  int32_t n = 0;
  // Slot 21 returns the Delta E names and stores their count in n.
  const char* const* names = Fn<TNDeltaENames>(21)(&n);
  ASSERT_EQ(n, 5);
  EXPECT_STREQ(names[0], "CIELAB Delta E (Classic)");
  EXPECT_STREQ(names[4], "CMC(2:1)");
}

// The account's library book shows only once logged in (see the service suite's tests).
TEST_F(InkSwatches, BookListOrdersLocalAndStandardBooks) {
  // Six books were made, but the library book stays out of the list.
  ASSERT_EQ(Fn<TNCountInkBooks>(0)(), 5);
  std::vector<std::string> names;
  for (int32_t i = 0; i < 5; ++i) names.push_back(Fn<TNGetInkBookName>(2)(i));
  // Local books come first in byte order, where uppercase 'C' sorts before lowercase letters, so
  // ClassicColors leads; cs_fg_c follows them although it would sort before designer.
  EXPECT_EQ(names, (std::vector<std::string>{"ClassicColors", "designer", "other", "process", "cs_fg_c"}));
  // Indexes outside 0..4 answer null.
  EXPECT_EQ(Fn<TNGetInkBookName>(2)(-1), nullptr);
  EXPECT_EQ(Fn<TNGetInkBookName>(2)(5), nullptr);
  EXPECT_EQ(Book("designer"), 1);
  EXPECT_EQ(Book("Designer"), -1);  // exact match only
  EXPECT_EQ(Book(nullptr), -1);
  // Display names come as UTF-16; index 1 is designer.
  const uint16_t* gui = Fn<TNGetInkBookDisplayName>(1)(1);
  ASSERT_NE(gui, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(gui)), u"Designer Inks");
  EXPECT_EQ(Fn<TNIsLibraryBook>(23)(1), 0);
  EXPECT_EQ(Fn<TNInkBookProperty>(4)(1), 5);  // inks of the book
}

TEST_F(InkSwatches, InkCacheReadsNamesValuesAndOpacity) {
  TNInkRef red = Ref("designer", "Warm Red");
  EXPECT_STREQ(Fn<TNGetInkName>(10)(&red), "Warm Red");
  const TNInkColorValues* v = Fn<TNGetInkColorValues>(12)(&red);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->labPresent, 1);
  EXPECT_NEAR(v->lab[0], 50, 1e-6);
  EXPECT_NEAR(v->lab[1], 60, 1e-6);
  EXPECT_EQ(Fn<TNIsInkOpaque>(11)(&red), 1);
  TNInkRef clear = Ref("other", "Transparent");
  EXPECT_EQ(Fn<TNIsInkOpaque>(11)(&clear), 0);
  // References without an entry get the shared default.
  TNInkRef bad{0, -1, 0, 0};
  const TNInkColorValues* d = Fn<TNGetInkColorValues>(12)(&bad);
  // The shared default marks RGB as present, with -1 as its first component.
  EXPECT_EQ(d->rgb[0], -1);
  EXPECT_EQ(d->rgbPresent, 1);
  // A null reference returns the very same default object.
  EXPECT_EQ(Fn<TNGetInkColorValues>(12)(nullptr), d);
  EXPECT_EQ(Fn<TNGetInkName>(10)(nullptr), nullptr);
}

TEST_F(InkSwatches, CmykModeSwatchIsASpotFourColorWithItsRecord) {
  TNInkRef red = Ref("designer", "Warm Red");
  // With no AI12_SpotColorMode entry in the dictionary the swatch is made in CMYK mode.
  Fn<TNCreateSwatch>(18)(&red);
  const hostemu::CustomColor* c = Custom("Warm Red");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->color.kind, kPICustomFourColor);
  EXPECT_TRUE(c->color.flags & kPICustomSpot);
  EXPECT_GT(c->color.c[1], 0.3);  // a red has magenta
  ASSERT_NE(doc->FindSwatch("Warm Red"), nullptr);
  EXPECT_EQ(doc->FindSwatch("Warm Red")->color.kind, kPIColorCustom);
  // Making the swatch also writes the document's record, naming the ink's book.
  EXPECT_EQ(RecordBook("Warm Red"), "designer");
  EXPECT_TRUE(host.alerts.empty());
  // The opaque ink was registered with the sibling ink suite.
  ASSERT_EQ(host.inkRegistrations.size(), 1u);
  EXPECT_EQ(host.inkRegistrations[0].name, "Warm Red");
  EXPECT_EQ(host.inkRegistrations[0].angle, 45.0);
  EXPECT_EQ(host.inkRegistrations[0].frequency, 120.0);
}

TEST_F(InkSwatches, LabModeLimitsAAndBTo127) {
  // Value 1 switches the module to Lab swatches.
  doc->dictionary->entries["AI12_SpotColorMode"] = int32_t{1};
  TNInkRef vivid = Ref("designer", "Vivid");
  PICustomColor cc{};
  // Slot 19 answers 1 when it built the color.
  ASSERT_EQ(Fn<TNBuildCustomColor>(19)(&vivid, &cc), 1);
  EXPECT_EQ(cc.kind, kPICustomLab);
  EXPECT_NEAR(cc.c[0], 50, 1e-4);
  // Only the upper limit applies: a = 130 becomes 127, while b = -140 is kept.
  EXPECT_NEAR(cc.c[1], 127, 1e-9);
  EXPECT_NEAR(cc.c[2], -140, 1e-4);
  EXPECT_TRUE(cc.flags & kPICustomSpot);
  // The swatch carries the same limited value.
  Fn<TNCreateSwatch>(18)(&vivid);
  ASSERT_NE(Custom("Vivid"), nullptr);
  EXPECT_EQ(Custom("Vivid")->color.kind, kPICustomLab);
  EXPECT_NEAR(Custom("Vivid")->color.c[1], 127, 1e-9);
  // A null reference or a null output answers 0.
  EXPECT_EQ(Fn<TNBuildCustomColor>(19)(nullptr, &cc), 0);
  EXPECT_EQ(Fn<TNBuildCustomColor>(19)(&vivid, nullptr), 0);
}

TEST_F(InkSwatches, NamesOf32CharactersAreCutWithAnAlert) {
  TNInkRef n31 = Ref("designer", "Exactly thirty-one characters!!");
  Fn<TNCreateSwatch>(18)(&n31);
  // 31 characters fit: the name is kept and no alert is raised.
  EXPECT_NE(Custom("Exactly thirty-one characters!!"), nullptr);
  EXPECT_TRUE(host.alerts.empty());

  TNInkRef n32 = Ref("designer", "Exactly thirty-two characters!!!");
  Fn<TNCreateSwatch>(18)(&n32);
  // The 32-character name loses its last '!' to fit 31 characters, and one alert reports it with
  // both the full and the cut name.
  EXPECT_NE(Custom("Exactly thirty-two characters!!"), nullptr);
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].title, "Name of color Exactly thirty-two characters!!! truncated.");
  EXPECT_EQ(host.alerts[0].message,
            "Name of color Exactly thirty-two characters!!! was truncated to Exactly thirty-two characters!! to "
            "conform to Adobe Illustrator limits.");
  EXPECT_EQ(host.alerts[0].button, "OK");
}

TEST_F(InkSwatches, ProcessInksRefusedAsCustomColorsBecomeFourColorSwatches) {
  TNInkRef cyan = Ref("process", "Cyan");
  Fn<TNCreateSwatch>(18)(&cyan);
  // No custom color is made for the process ink; a plain four-color swatch with cyan 1 and magenta
  // 0 is made instead.
  EXPECT_EQ(Custom("Cyan"), nullptr);
  const hostemu::Swatch* s = doc->FindSwatch("Cyan");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->color.kind, kPIColorFourColor);
  EXPECT_EQ(s->color.c[0], 1.0);
  EXPECT_EQ(s->color.c[1], 0.0);
  // A refused color of another book leaves no swatch behind.
  std::size_t before = doc->swatches.size();
  // before is counted after the Cyan swatch, so the two Warm Red calls are measured alone.
  TNInkRef red = Ref("designer", "Warm Red");
  Fn<TNCreateSwatch>(18)(&red);
  Fn<TNCreateSwatch>(18)(&red);  // duplicate name: refused
  // The first call adds one swatch; the second, with the same name, adds none.
  EXPECT_EQ(doc->swatches.size(), before + 1);
}

TEST_F(InkSwatches, ProcessNamesResolveWithoutLookup) {
  // Matching is case-sensitive: "Magenta" maps to the process book, while "magenta" and "BLACK"
  // come back with an empty book and the name as given.
  EXPECT_EQ(Resolve("Magenta"), (std::pair<std::string, std::string>{"process", "Magenta"}));
  EXPECT_EQ(Resolve("magenta"), (std::pair<std::string, std::string>{"", "magenta"}));
  EXPECT_EQ(Resolve("BLACK", false), (std::pair<std::string, std::string>{"", "BLACK"}));
  // None of these answers wrote a record, slot 14 included.
  EXPECT_EQ(doc->dictionary->entries.count("EA_InkBooksList"), 0u);
}

TEST_F(InkSwatches, NamesResolveInTheirOrder) {
  // The classic book first, then the preferred book, then the standard books.
  EXPECT_EQ(Resolve("Shared").first, "ClassicColors");
  // Shared is in ClassicColors and designer; ClassicColors wins, and slot 14 recorded it.
  EXPECT_EQ(RecordBook("Shared"), "ClassicColors");
  EXPECT_EQ(Resolve("Warm Red").first, "designer");
  EXPECT_EQ(Resolve("185").first, "cs_fg_c");
  // A prefixed name resolves to the book's ink, and the ink's own name "185" is returned.
  EXPECT_EQ(Resolve("CHROMASET 185 C"), (std::pair<std::string, std::string>{"cs_fg_c", "185"}));
  // With no match both buffers are emptied, not left at "x".
  EXPECT_EQ(Resolve("Nothing like it"), (std::pair<std::string, std::string>{"", ""}));

  // Preferences are keyed by section and name; "0" takes the classic book out of the search.
  host.preferences[{"Tintora/InkManager", "UseClassicColorsInkBook"}] = "0";
  EXPECT_EQ(Resolve("Classic Blue", false).first, "");
  host.preferences[{"Tintora/InkManager", "GLOBALPREF_PREFERRED_INKBOOK"}] = "other";
  // Once "other" is preferred, designer is no longer searched: Vivid is not found, while other's
  // Transparent is.
  EXPECT_EQ(Resolve("Vivid", false).first, "");
  EXPECT_EQ(Resolve("Transparent", false).first, "other");
}

TEST_F(InkSwatches, DocumentRecordWinsOverOtherBooks) {
  // The record's book holds the ink: it wins over the classic book.
  ASSERT_EQ(Fn<TNSetInkBookForName>(27)("Shared", "designer"), 0);
  // Slot 27 answered 0 and stored designer as Shared's book in the record.
  EXPECT_EQ(RecordBook("Shared"), "designer");
  EXPECT_EQ(Resolve("Shared"), (std::pair<std::string, std::string>{"designer", "Shared"}));
  // Without the record the classic book answers, and the record still wins at the end.
  EXPECT_EQ(Resolve("Shared", false), (std::pair<std::string, std::string>{"ClassicColors", "Shared"}));
  // The record's book lacks the ink: nothing else holds it either, the record wins.
  ASSERT_EQ(Fn<TNSetInkBookForName>(27)("Transparent", "designer"), 0);
  EXPECT_EQ(Resolve("Transparent"), (std::pair<std::string, std::string>{"designer", "Transparent"}));

  // The record travels with the saved document.
  std::string path = dir.Path() + "/doc.json";
  ASSERT_TRUE(host.documents().Save(doc, path));
  hostemu::Document* reopened = host.documents().Open(path);
  ASSERT_NE(reopened, nullptr);
  // doc now points at the reopened copy, so RecordBook reads the loaded dictionary.
  doc = reopened;
  EXPECT_EQ(RecordBook("Transparent"), "designer");
  EXPECT_EQ(Resolve("Transparent").first, "designer");
  uint16_t text[64];
  // Slot 24 takes the book from the record and writes its display name as UTF-16, answering 1.
  EXPECT_EQ(Fn<TNGetBookDisplayNameForColor>(24)("Transparent", text, 64), 1);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), u"Designer Inks");
  uint16_t small[4];
  EXPECT_EQ(Fn<TNGetBookDisplayNameForColor>(24)("Transparent", small, 4), 1);
  // With 4 units only 3 characters fit beside the terminator: "Des".
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(small)), u"Des");
  // No book and no record: an empty answer.
  EXPECT_EQ(Fn<TNGetBookDisplayNameForColor>(24)("Nothing like it", text, 64), 0);
  // The call answers 0 and still terminates the buffer at its start.
  EXPECT_EQ(text[0], 0);
}

TEST_F(InkSwatches, FindSwatchColorFindsSwatchesCustomColorsAndCmykNames) {
  TNInkRef red = Ref("designer", "Warm Red");
  Fn<TNCreateSwatch>(18)(&red);
  PISwatchColor color{};
  // The flag starts at 7 so it shows whether the call wrote it.
  PIBool flag = 7;
  PISwatchRef swatch = nullptr;
  Fn<TNFindSwatchColor>(16)("designer", "Warm Red", &color, &flag, &swatch);
  // The swatch reference is the emulator's swatch object for "Warm Red".
  EXPECT_EQ(swatch, reinterpret_cast<PISwatchRef>(doc->FindSwatch("Warm Red")));
  EXPECT_EQ(color.kind, kPIColorCustom);
  EXPECT_EQ(flag, 0);
  // A name that only reads as CMYK.
  Fn<TNFindSwatchColor>(16)("", "CMYK 10,20,30,40", &color, &flag, nullptr);
  EXPECT_EQ(color.kind, kPIColorFourColor);
  // Percentages become fractions, 10 as 0.1 and 40 as 0.4, and the flag is 1 for this color read
  // from the name alone.
  EXPECT_DOUBLE_EQ(color.c[0], 0.1);
  EXPECT_DOUBLE_EQ(color.c[3], 0.4);
  EXPECT_EQ(flag, 1);
  // All-null arguments must pass without a crash.
  Fn<TNFindSwatchColor>(16)(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(InkSwatches, ClearedBookListsAreReadAgain) {
  // The first read fills the list; later calls answer from it.
  ASSERT_EQ(Fn<TNCountInkBooks>(0)(), 5);
  {
    TIDB_Context ctx = TIDB_OpenLibrary(dir.Path() + "/Tintora/km_data_cms_pinetta_v010");
    ASSERT_EQ(TIDB_CreateBook(ctx, "later", "", 1, 1, 1, 0, true, nullptr), 0);
    ASSERT_EQ(TIDB_FlushBook(ctx, "later"), 0);
  }
  // The new book is on disk, but the cached list still counts 5.
  EXPECT_EQ(Fn<TNCountInkBooks>(0)(), 5);
  auto* service = host.Acquire<TNSlot>(kTNServiceSuite, kTNServiceSuiteVersion);
  ASSERT_NE(service, nullptr);
  // Clearing the cache needs no login; it takes the service's book with it.
  EXPECT_EQ(reinterpret_cast<TNServiceNoArgument>(service[4])(), 0);
  // Slot 4 of the service suite answered 0 above; the suite is given back before the list is read
  // again.
  host.ReleaseSuite(kTNServiceSuite, kTNServiceSuiteVersion);
  // Read again, the list counts 6: the new book is in and the library book is still out.
  EXPECT_EQ(Fn<TNCountInkBooks>(0)(), 6);
  EXPECT_EQ(Book("later"), 2);  // byte-wise among the local books
  // The library book is gone from the tree itself.
  EXPECT_FALSE(TIDB_BookExists(TIDB_OpenLibrary(dir.Path() + "/Tintora/km_data_cms_pinetta_v010"), kLibraryId));
}

// The fixture's tree holds the build's color data: the module reads the inks
// through the full color engine.
struct InkSwatchesOverTheEngine : InkSwatches {};

// The cache holds what the engine computes under the host's intents: RGB with
// code 3 (perceptual), Lab with code 5; an ink outside the display's gamut
// shows that the intent reached the conversion.
TEST_F(InkSwatchesOverTheEngine, InkCacheValuesAreTheEnginesUnderTheHostsIntents) {
  // A separate engine over the same tree computes the expected values without the module.
  auto engine = std::make_shared<cms::TCMSEngine>();
  ASSERT_EQ(engine->Start(Tree()), 0);
  // The aliasing shared_ptr constructors point at the engine's colorimetry and process factory
  // while sharing ownership of the engine, so the engine lives as long as either pointer does.
  TIDB_Context ctx = TIDB_OpenLibrary(
      Tree(), InkEngineColorServices(std::shared_ptr<kcms::TColorimetryEngine>(engine, &engine->Colorimetry()),
                                     std::shared_ptr<cms::TProcFac>(engine, engine->Processes().get())));
  TInk vivid = TIDB_GetInkByName(ctx, "designer", "Vivid");
  ASSERT_TRUE(vivid);
  double perceptual[3], relative[3];
  // Intent code 3 gives the perceptual RGB, code 5 the other intent's.
  ASSERT_EQ(TInk_GetRGBValue(vivid, perceptual, 3), 0);
  ASSERT_EQ(TInk_GetRGBValue(vivid, relative, 5), 0);
  // Vivid lies outside the display's gamut, so the two intents give RGB values more than 0.01
  // apart in total.
  EXPECT_GT(std::fabs(perceptual[0] - relative[0]) + std::fabs(perceptual[1] - relative[1]) +
                std::fabs(perceptual[2] - relative[2]), 0.01);

  TNInkRef ref = Ref("designer", "Vivid");
  const TNInkColorValues* v = Fn<TNGetInkColorValues>(12)(&ref);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->rgbPresent, 1);
  // The module's cache holds the perceptual RGB to within 1e-9.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v->rgb[i], perceptual[i], 1e-9) << i;
  ASSERT_EQ(v->labPresent, 1);
  EXPECT_NEAR(v->lab[0], 50, 1e-6);
  // Lab stays as entered: a is 130 here, not limited to 127 as in a Lab-mode swatch.
  EXPECT_NEAR(v->lab[1], 130, 1e-6);
}

TEST_F(InkSwatches, NullArgumentsAnswerEmpty) {
  // Slot 8 answers 0 for a null name and output.
  EXPECT_EQ(Fn<TNGetInkReference>(8)(0, nullptr, nullptr), 0);
  Fn<TNCreateSwatch>(18)(nullptr);
  Fn<TNUpdateSwatch>(17)(nullptr, nullptr);
  Fn<TNFindInkForName>(14)(nullptr, nullptr, nullptr);
  char out[8] = "x";
  // Composing with null inputs answers 0 and writes an empty string.
  EXPECT_EQ(Fn<TNComposeInkDisplayName>(15)(nullptr, nullptr, out), 0);
  EXPECT_STREQ(out, "");
  // Slot 27 answers 1 for a null name, where success is 0.
  EXPECT_EQ(Fn<TNSetInkBookForName>(27)(nullptr, "x"), 1);
  // Slot 30 refuses a null name with the bad-parameter error.
  EXPECT_EQ(Fn<TNConvertName>(30)(nullptr, "x", out, 8), kPIBadParameterErr);
  EXPECT_EQ(Fn<TNIsLibraryBook>(23)(-5), 0);
  // None of the calls made a swatch.
  EXPECT_EQ(doc->swatches.size(), 0u);
}

}  // namespace
