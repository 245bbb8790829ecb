// Module services in this process: language rules, catalogs, the log
// channel, alerts and the lazy start of the color engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "REUSE/files.h"
#include "REUSE/message.h"
#include "host/Module.h"
#include "host/internal/Catalog.h"
#include "host/internal/ModuleState.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using host_test::ScopedEnv;
using host_test::TempDir;

// Each row pairs the three parts of a locale name and the active code page with the folder
// expected back. The Chinese, Japanese and Korean rows map only when the code page part equals the
// active code page: "Taiwan.950" with active 936 falls back to English.lproj. Short names such as
// "fr" and "es" map with an empty code page part and active code page 65001. Languages without a
// folder, such as Estonian, and Portuguese outside Brazil, fall back to English.lproj.
TEST(LanguageRules, TableOfLocales) {
  // language, country and codePage are the parts of a locale name; active is the process's code
  // page, which may differ from codePage.
  struct Case {
    const char* language;
    const char* country;
    const char* codePage;
    unsigned active;
    const char* expected;
  };
  const Case cases[] = {
      {"Chinese (Traditional)", "Taiwan", "950", 950, "zh_TW.lproj"},
      {"Chinese (Simplified)", "China", "936", 936, "zh_CN.lproj"},
      {"chinese", "Taiwan", "950", 936, "English.lproj"},  // code page part and active code page differ
      {"Chinese", "China", "936", 950, "English.lproj"},
      {"French", "France", "1252", 1252, "French.lproj"},
      {"fr", "CA", "", 65001, "French.lproj"},
      {"German", "Germany", "1252", 1252, "German.lproj"},
      {"GERMAN", "", "", 1252, "German.lproj"},
      {"Swiss", "", "", 1252, "German.lproj"},
      {"Swissgerman", "", "", 1252, "English.lproj"},  // "swiss" must be the whole language
      {"Italian", "Italy", "1252", 1252, "Italian.lproj"},
      {"Japanese", "Japan", "932", 932, "Japanese.lproj"},
      {"Japanese", "Japan", "932", 1252, "English.lproj"},
      {"Spanish", "Spain", "1252", 1252, "Spanish.lproj"},
      {"es", "MX", "", 65001, "Spanish.lproj"},
      {"Estonian", "Estonia", "1257", 1257, "English.lproj"},
      {"Portuguese", "Brazil", "1252", 1252, "pt_BR.lproj"},
      {"Portuguese", "Portugal", "1252", 1252, "English.lproj"},
      {"Korean", "Korea", "949", 949, "ko.lproj"},
      {"Korean", "Korea", "949", 65001, "English.lproj"},
      {"Russian", "Russia", "1251", 1251, "ru.lproj"},
      {"English", "United States", "1252", 1252, "English.lproj"},
      {"", "", "", 0, "English.lproj"},
  };
  for (const Case& c : cases) {
    // The trace rebuilds the locale as language_country.codepage, so a failing row can be told
    // apart from the others.
    SCOPED_TRACE(std::string(c.language) + "_" + c.country + "." + c.codePage);
    // The three parts go in as one brace-initialised value, with the active code page passed
    // separately.
    EXPECT_EQ(host::LanguageFolder({c.language, c.country, c.codePage}, c.active), c.expected);
  }
}

// The name splits at the underscore and at the last full stop, and a name without either leaves
// country and code page empty.
TEST(LanguageRules, LocaleNameIsSplitIntoItsParts) {
  auto p = host::SplitLocaleName("Chinese (Traditional)_Taiwan.950");
  EXPECT_EQ(p.language, "Chinese (Traditional)");
  EXPECT_EQ(p.country, "Taiwan");
  EXPECT_EQ(p.codePage, "950");
  p = host::SplitLocaleName("French");
  EXPECT_EQ(p.language, "French");
  EXPECT_EQ(p.country, "");
  EXPECT_EQ(p.codePage, "");
  // An 80-character language and a country of at least 70 characters are each cut to 62
  // characters, while the code page is still taken after the last full stop.
  p = host::SplitLocaleName(std::string(80, 'x') + "_" + std::string(70, 'y') + ".x.1252");
  EXPECT_EQ(p.language.size(), 62u);
  EXPECT_EQ(p.country.size(), 62u);
  EXPECT_EQ(p.codePage, "1252");  // after the last full stop
}

// Catalog text holds "en:" lines, each followed by a "tr:" line. Lines starting with '#' and blank
// lines are skipped, and escapes such as \n are decoded in both halves.
TEST(Catalogs, ParsesPairsEscapesAndRejectsMalformedText) {
  host::Catalogs c;
  std::string error;
  // In the C++ literal, "\\n" is a backslash and an n in the catalog text, which Find expects as a
  // real newline; the "\r\n" line ending shows CRLF is accepted.
  ASSERT_TRUE(c.Add("# comment\n\nen: Hello\\n world\ntr: Hallo\\n Welt\r\nen: Keep\ntr:\n", &error)) << error;
  EXPECT_EQ(c.Find("Hello\n world"), "Hallo\n Welt");
  EXPECT_FALSE(c.Find("Keep"));  // an empty translation keeps the English text
  // The rejected inputs are: two "en:" lines in a row, a "tr:" line with no "en:" line, an "en:"
  // line at the end of the text, the unknown escape \q, and a line with neither prefix.
  for (const char* bad : {"en: a\nen: b\ntr: c\n", "tr: orphan\n", "en: unfinished\n", "en: bad \\q escape\ntr: x\n",
                          "something else\n"}) {
    SCOPED_TRACE(bad);
    host::Catalogs d;
    EXPECT_FALSE(d.Add(bad, &error));
    EXPECT_FALSE(error.empty());
    // For each of these inputs a failed Add sets the error text and leaves the fresh catalog with
    // no pairs.
    EXPECT_EQ(d.Size(), 0u);
  }
  TempDir dir;
  EXPECT_TRUE(c.LoadFile(dir.Path() + "/missing.cat", &error));  // absent catalogs are not errors
}

// Two language folders times five catalog names gives ten shipped files, and each must exist and
// load without error.
TEST(Catalogs, ShippedCatalogsParseAndTranslateTheModulesTexts) {
  for (const char* lang : {"English.lproj", "German.lproj"}) {
    for (const char* name : {"genAI", "voskkernel", "rorero", "tintora", "mapxsuite"}) {
      std::string path = host_test::ModuleFolder() + "/" + lang + "/" + name + ".cat";
      SCOPED_TRACE(path);
      ASSERT_TRUE(std::filesystem::exists(path));
      host::Catalogs c;
      std::string error;
      EXPECT_TRUE(c.LoadFile(path, &error)) << error;
    }
  }
  host::Catalogs de;
  // LoadFile is also callable without an error string.
  ASSERT_TRUE(de.LoadFile(host_test::ModuleFolder() + "/German.lproj/voskkernel.cat"));
  EXPECT_EQ(de.Find("Missing CMS resources"), "Fehlende CMS-Ressourcen");
  // Every translated pattern keeps its placeholders.
  EXPECT_NE(de.Find("The Tintora plugins could not find the CMS resources at location %s.")->find("%s"),
            std::string::npos);
}

// %s and %d each take the next argument text in order, and %% gives one %. A directive with no
// argument left becomes empty text, as in "only ". The result is cut to one less than the limit:
// 600 characters with limit 512 give 511.
TEST(Patterns, FillReplacesPlaceholdersInOrderAndCuts) {
  EXPECT_EQ(host::FillPattern("a %s b %d c %%", {"X", "7"}, 100), "a X b 7 c %");
  EXPECT_EQ(host::FillPattern("%s %s", {"only"}, 100), "only ");
  EXPECT_EQ(host::FillPattern("%n %x %", {}, 100), "%n %x %");  // no directive reads memory
  EXPECT_EQ(host::FillPattern("%s", {std::string(600, 'a')}, 512).size(), 511u);
}

// The level comes from the text, not from its numeric value: "01" gives 0 while "1" and "17" both
// give 1, and the non-numeric "yes" gives 2.
TEST(LogChannel, DebugPrintLevels) {
  EXPECT_EQ(host::DebugPrintLevelFor(""), 0);
  EXPECT_EQ(host::DebugPrintLevelFor("0"), 0);
  EXPECT_EQ(host::DebugPrintLevelFor("01"), 0);
  EXPECT_EQ(host::DebugPrintLevelFor("1"), 1);
  EXPECT_EQ(host::DebugPrintLevelFor("17"), 1);
  EXPECT_EQ(host::DebugPrintLevelFor("yes"), 2);
}

// Module state of this process, fresh for each test and tied to an emulated host.
struct Services : ::testing::Test {
  // env and docs are declared before host, so they exist before host is built, and host is
  // destroyed first. The module state is replaced by a default one before it is wired to this
  // host's basic suite, so nothing from an earlier test carries over. Both the module folder and
  // the locale folder point at the test module folder, and the documents variable points at the
  // temporary folder.
  Services() : host(Options()) {
    host::State() = host::ModuleState{};
    host::State().basic = host.BasicSuite();
    host::State().moduleFolder = host_test::ModuleFolder();
    host::State().localePath = host_test::ModuleFolder();
    env.Set("TINTORA_COMMON_DOCUMENTS", docs.Path());
  }
  // The three km hooks and the module state are cleared in the destructor body, which runs before
  // host is destroyed, so no hook or suite pointer outlives this fixture's host.
  ~Services() override {
    km::SetMessageHook(nullptr, nullptr);
    km::SetTraceHook(nullptr, nullptr);
    km::SetTranslateHook(nullptr, nullptr);
    host::State() = host::ModuleState{};
  }
  static hostemu::Options Options() {
    hostemu::Options o;
    o.pluginsFolder = host_test::PluginsFolder();
    return o;
  }
  // The resource location the module derives from the documents folder; tests create it to make
  // resources present and leave it out to make them missing.
  std::string DataTree() const { return docs.Path() + "/Tintora/km_data_cms_pinetta_v010"; }
  ScopedEnv env;
  TempDir docs;
  hostemu::Host host;
};

// Without the data tree, both calls return 0 on each of the two rounds, so the failure is not
// remembered. That gives 2 × 2 = 4 before-init broadcasts and 4 alerts.
TEST_F(Services, MissingResourcesShowTheAlertEachTime) {
  int beforeInit = 0;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(host::EnsureColorEngine(), 0);
    EXPECT_EQ(host::InitColorEngine(), 0);
  }
  for (const auto& b : host.broadcasts) beforeInit += b == "TNVosk_BeforeInitNotifier";
  EXPECT_EQ(beforeInit, 4);
  ASSERT_EQ(host.alerts.size(), 4u);
  EXPECT_EQ(host.alerts[0].title, "Missing CMS resources");
  EXPECT_EQ(host.alerts[0].message,
            "The Tintora plugins could not find the CMS resources at location " + DataTree() + ".");
  EXPECT_EQ(host.alerts[0].button, "OK");
  EXPECT_FALSE(host::ColorEngineStarted());
  // The program folder variable is set from the module folder even though the engine did not
  // start.
  EXPECT_EQ(ScopedEnv::Get("KM_PROG_TINTORA_V010"), host_test::ModuleFolder() + "/KM_PROG_TINTORA_V010");
  // A failed start leaves no suite held by the module.
  EXPECT_TRUE(host.HeldSuites().empty());
}

// KMLANG selects German.lproj, LoadCatalog reads voskkernel.cat from it, and the translate hook
// routes km::Translate through that catalog. The alert's title and its message pattern are
// translated, and the message is then filled with the tree path.
TEST_F(Services, MissingResourcesAlertIsTranslated) {
  env.Set("KMLANG", "German.lproj");
  host::LoadCatalog("voskkernel");
  host::InstallTranslateHook();
  EXPECT_EQ(host::EnsureColorEngine(), 0);
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].title, "Fehlende CMS-Ressourcen");
  EXPECT_EQ(host.alerts[0].message, "Die Tintora-Plugins haben die CMS-Ressourcen am Ort " + DataTree() +
                                        " nicht gefunden.");
  EXPECT_EQ(km::Translate("Missing CMS resources"), "Fehlende CMS-Ressourcen");
}

// With all three variables unset, ResourceFolder is empty. The alert is still shown, and its
// location is filled with empty text, leaving " ." at the end.
TEST_F(Services, NoDocumentsFolderGivesAnEmptyLocation) {
  env.Unset("TINTORA_COMMON_DOCUMENTS");
  env.Unset("HOME");
  env.Unset("XDG_DATA_HOME");
  EXPECT_EQ(host::ResourceFolder(), "");
  EXPECT_EQ(host::EnsureColorEngine(), 0);
  ASSERT_EQ(host.alerts.size(), 1u);
  EXPECT_EQ(host.alerts[0].message, "The Tintora plugins could not find the CMS resources at location .");
}

// Once the tree exists, EnsureColorEngine starts only the color engine, sets both CMS variables to
// the tree and logs one INFO line. InitColorEngine then also starts fonts and preview. Repeated
// calls keep returning 1 and add no second before-init broadcast.
TEST_F(Services, PresentResourcesStartTheEngineOnce) {
  std::filesystem::create_directories(DataTree());
  EXPECT_EQ(host::EnsureColorEngine(), 1);
  EXPECT_TRUE(host::ColorEngineStarted());
  EXPECT_FALSE(host::FontsAndPreviewStarted());
  EXPECT_EQ(ScopedEnv::Get("TN_CMS"), DataTree());
  EXPECT_EQ(ScopedEnv::Get("KM_DATA_CMS_V010"), DataTree());
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].source, "VoskKernelTN");
  EXPECT_EQ(host.log[0].category, "INFO");
  EXPECT_EQ(host.log[0].text, "Using local km_data_cms and km_data_fonts folders");

  EXPECT_EQ(host::InitColorEngine(), 1);
  EXPECT_TRUE(host::FontsAndPreviewStarted());
  EXPECT_EQ(ScopedEnv::Get("TINTORA_DEBUG"), "3");  // the diagnostics suite is there
  EXPECT_EQ(host::InitColorEngine(), 1);
  EXPECT_EQ(host::EnsureColorEngine(), 1);
  int beforeInit = 0;
  for (const auto& b : host.broadcasts) beforeInit += b == "TNVosk_BeforeInitNotifier";
  EXPECT_EQ(beforeInit, 1);
  EXPECT_TRUE(host.alerts.empty());
  // ReleaseDirectSuites gives back the suites the module acquired while starting, including the
  // diagnostics suite used for the INFO line.
  host::ReleaseDirectSuites();
  EXPECT_TRUE(host.HeldSuites().empty());
}

// A TN_CMS value already in the environment is not overwritten, yet KM_DATA_CMS_V010 is still set
// to the tree.
TEST_F(Services, PresetEngineSettingIsKept) {
  std::filesystem::create_directories(DataTree());
  env.Set("TN_CMS", "/elsewhere");
  EXPECT_EQ(host::EnsureColorEngine(), 1);
  EXPECT_EQ(ScopedEnv::Get("TN_CMS"), "/elsewhere");
  EXPECT_EQ(ScopedEnv::Get("KM_DATA_CMS_V010"), DataTree());
  host::ReleaseDirectSuites();
}

// Empty text is not logged. The diagnostics suite, once found, stays held with a count of exactly
// 1 across both lines until ReleaseDirectSuites drops it to 0.
TEST_F(Services, LogGoesToTheDiagnosticsSuiteAndKeepsIt) {
  host::Log("", host::kLogInfo);
  EXPECT_TRUE(host.log.empty());
  host::Log("first", host::kLogError);
  host::Log("second", host::kLogInfo);
  ASSERT_EQ(host.log.size(), 2u);
  EXPECT_EQ(host.log[1].category, "INFO");
  EXPECT_EQ(host.Held(kPIDiagnosticsSuite), 1);  // kept once found
  host::ReleaseDirectSuites();
  EXPECT_EQ(host.Held(kPIDiagnosticsSuite), 0);
}

// A line logged while the suite is missing is dropped, not queued, and each Log call looks for the
// suite again. The sibling's writer records source "mine"; only the text is checked here.
TEST_F(Services, LogWithoutDiagnosticsSuiteIsDroppedAndRetried) {
  host.RemoveSuite(kPIDiagnosticsSuite, kPIDiagnosticsSuiteVersion);
  host::Log("dropped", host::kLogInfo);
  EXPECT_TRUE(host.log.empty());
  // A sibling publishes it later: the next line gets through.
  static const PIDiagnosticsSuite kMine = {
      [](int32_t) -> PIErr { return 0; },
      [](const char*, const char*, const char* text) -> PIErr {
        // A capture-free lambda cannot reach the fixture, so it reaches the host through
        // Host::Current().
        hostemu::Host::Current()->log.push_back({"mine", "", text});
        return 0;
      },
      []() -> PIErr { return 0; }};
  ASSERT_EQ(host.AddSuite(nullptr, kPIDiagnosticsSuite, kPIDiagnosticsSuiteVersion, 1, &kMine), 0);
  host::Log("kept", host::kLogInfo);
  ASSERT_EQ(host.log.size(), 1u);
  EXPECT_EQ(host.log[0].text, "kept");
  host::ReleaseDirectSuites();
}

// Setting debugLevel to -1 before each row lets the new DEBUG_PRINT value take effect, as the
// differing expectations of the rows require. "0" and empty print nothing, and no file is created.
// "1" and "verbose" send DebugPrint, km::Trace and warnings to one file, and Trace text ends with
// an added newline.
TEST_F(Services, DebugPrintFollowsTheSetting) {
  struct Case {
    const char* value;
    bool printed;
  };
  for (Case c : {Case{"0", false}, Case{"", false}, Case{"1", true}, Case{"verbose", true}}) {
    SCOPED_TRACE(c.value);
    host::State().debugLevel = -1;
    TempDir dir;
    std::string out = dir.Path() + "/debug.txt";
    env.Set("TINTORA_DEBUG_OUTPUT", out);
    env.Set("DEBUG_PRINT", c.value);
    host::InstallLogHooks();
    host::DebugPrint("value %d\n", 42);
    km::Trace("traced");
    KM_WARNING("warned %s", "here");
    auto text = km::ReadFile(out);
    if (c.printed) {
      ASSERT_TRUE(text);
      EXPECT_EQ(*text, "value 42\ntraced\nwarned here\n");
    } else {
      EXPECT_FALSE(text);
    }
    // The suites found while printing are given back in each round, before the next round resets
    // the level.
    host::ReleaseDirectSuites();
  }
}

// KM_ERROR stores its formatted text "two 2" as the last error. A later warning becomes the last
// base library message but does not change the error count.
TEST_F(Services, BaseLibraryCountsAreReadAndReset) {
  host::InstallLogHooks();
  km::ResetCounts();
  KM_WARNING("one");
  KM_ERROR("two %d", 2);
  EXPECT_EQ(km::WarningCount(), 1);
  EXPECT_EQ(km::ErrorCount(), 1);
  EXPECT_EQ(km::LastErrorText(), "two 2");
  KM_WARNING("three");
  EXPECT_EQ(host::LastBaseLibraryMessage(), "three");  // warnings count as the last message too
  km::ResetCounts();
  EXPECT_EQ(km::ErrorCount(), 0);
}

// The two numbers are joined by a full stop, and a negative second number keeps its sign ("4.-2").
// Once the German catalog is loaded, the text is translated without installing the translate hook.
TEST_F(Services, FatalErrorTextsAreTranslatedAndFilled) {
  EXPECT_EQ(host::FatalErrorText(3, 17), "An error of type 3.17 occurred.\n Please contact Tavo\n");
  EXPECT_EQ(host::FatalErrorText(4, -2), "An error of type 4.-2 occurred.\n Please contact Tavo\n");
  env.Set("KMLANG", "German.lproj");
  host::LoadCatalog("voskkernel");
  EXPECT_EQ(host::FatalErrorText(3, 5), "Ein Fehler vom Typ 3.5 ist aufgetreten.\n Bitte wenden Sie sich an Tavo\n");
}

// EXPECT_EXIT runs the block in a child process, so clearing alerts and exiting there do not
// affect this process. ReportFatalError4 must end the child with status 1, and the empty pattern
// accepts any stderr output.
TEST_F(Services, FatalReporterShowsTheAlertThenEndsTheProcess) {
  EXPECT_EXIT(
      {
        hostemu::Host::Current()->alerts.clear();
        host::ReportFatalError4(9);
      },
      ::testing::ExitedWithCode(1), "");
}

// An error reported before shutDown is set makes a normal exit show an exit alert, echoed to
// stderr, that carries the error text. The brackets are escaped because the pattern is a regular
// expression. With shutDown set, stderr holds only the test's own line.
TEST_F(Services, ExitWithAnErrorBeforeShutdownShowsTheExitAlert) {
  EXPECT_EXIT(
      {
        host.EchoAlerts(true);
        host::InstallLogHooks();
        KM_ERROR("the engine lost its data tree");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "alert: VOSK FATAL ERROR. Illustrator will now exit: the engine lost its data tree \\[OK\\]");
  EXPECT_EXIT(
      {
        host.EchoAlerts(true);
        host::InstallLogHooks();
        KM_ERROR("an error before a clean shut-down");
        host::State().shutDown = true;
        std::fprintf(stderr, "clean\n");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^clean\n$");
}

// ShowAlert returns 0 when the alert is shown. With the user suite removed, and also with no basic
// suite, it returns the same error code and records no further alert, so the count stays at 1.
TEST_F(Services, AlertsNeedTheUserSuite) {
  EXPECT_EQ(host::ShowAlert("T", "M", "B"), 0);
  ASSERT_EQ(host.alerts.size(), 1u);
  host.RemoveSuite(kPIUserSuite, kPIUserSuiteVersion);
  EXPECT_EQ(hostemu::ErrText(host::ShowAlert("T", "M", "B")), "S!Fd");
  host::State().basic = nullptr;
  EXPECT_EQ(hostemu::ErrText(host::ShowAlert("T", "M", "B")), "S!Fd");
  EXPECT_EQ(host.alerts.size(), 1u);
}

TEST_F(Services, ShutdownEndsTheServiceConnectionAsOftenAsItBegan) {
  // These are static so the capture-free lambdas can reach them.
  static int begun;
  static int calls;
  begun = 3;
  calls = 0;
  // The first callback reports how many begins are still open, and the second ends one.
  // ResetColorEngine calls the end callback 3 times, bringing the count from 3 to 0.
  host::RegisterServiceConnection([] { return begun; }, [] {
    --begun;
    ++calls;
  });
  static std::vector<int> order;
  order.clear();
  // Terminations run from the highest number to the lowest (10, 2, 0) whatever the order in which
  // they were registered.
  host::RegisterTermination(2, [] { order.push_back(2); });
  host::RegisterTermination(10, [] { order.push_back(10); });
  host::RegisterTermination(0, [] { order.push_back(0); });
  host::ResetColorEngine();
  EXPECT_EQ(begun, 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(order, (std::vector<int>{10, 2, 0}));
  host::ResetColorEngine();  // callbacks run once
  EXPECT_EQ(order.size(), 3u);
  // An end that never lowers the count does not hang the shut-down.
  host::RegisterServiceConnection([] { return 1; }, [] {});
  // The test passes only if this call returns while the count stays at 1.
  host::ResetColorEngine();
}

}  // namespace
