// The real VoskKernel module loaded by the host emulator: admission, start-up,
// message routing, the application's start and shut-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <new>
#include <stdexcept>

#include "host/PluginAPI.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using host_test::ModuleOptions;
using host_test::ScopedEnv;
using hostemu::ErrText;
using hostemu::Host;

// Builds the host from the options and loads the module; a failed load is reported with the host's
// error text and leaves plugin null.
struct Loaded {
  explicit Loaded(hostemu::Options o) : host(std::move(o)) {
    std::string error;
    plugin = host.LoadModule(host_test::ModulePath(), &error);
    EXPECT_NE(plugin, nullptr) << error;
  }
  Host host;
  PIPluginRef plugin = nullptr;
};

// Counts the host's notifiers of the given type.
int NotifiersOf(const Host& h, const std::string& type) {
  return static_cast<int>(std::count_if(h.Notifiers().begin(), h.Notifiers().end(),
                                        [&](const auto& n) { return n->type == type; }));
}

TEST(ModuleAdmission, OnlyHostVersion24StartsTheModule) {
  struct Case {
    int32_t version;
    PIErr expected;
  };
  // Each case builds its own environment scope and host, so no case sees another's start-up; only
  // version 24 starts the module.
  for (Case c : {Case{23, kPISuiteNotFoundErr}, Case{25, kPISuiteNotFoundErr}, Case{240, kPISuiteNotFoundErr},
                 Case{2, kPISuiteNotFoundErr}, Case{-24, kPISuiteNotFoundErr}, Case{24, 0}}) {
    SCOPED_TRACE(c.version);
    ScopedEnv env;
    Loaded m(ModuleOptions(c.version));
    // Refused versions answer kPISuiteNotFoundErr, and in no case is a suite held afterwards.
    EXPECT_EQ(ErrText(m.host.SendStartup(m.plugin)), ErrText(c.expected));
    EXPECT_TRUE(m.host.HeldSuites().empty());
    if (c.expected != 0) {
      // Inert: nothing registered, later messages answered with 0 and no host call.
      EXPECT_TRUE(m.host.Notifiers().empty());
      PINotifierMessage n{};
      EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, kPINotifySelector, &n), 0);
      EXPECT_EQ(m.host.Send(m.plugin, kPIInterfaceCaller, kPIShutdownSelector, nullptr), 0);
      EXPECT_TRUE(m.host.HeldSuites().empty());
    } else {
      // Accepted: exactly one application-started notifier is registered.
      EXPECT_EQ(NotifiersOf(m.host, kPIApplicationStartedNotifier), 1);
    }
  }
}

TEST(ModuleAdmission, ControlKeyKeepsTheModuleInert) {
  ScopedEnv env;
  env.Set("TINTORA_CONTROL_KEY", "1");
  Loaded m(ModuleOptions());
  // With the control key set, start-up answers -1, registers nothing and leaves the runtime suite
  // unheld.
  EXPECT_EQ(m.host.SendStartup(m.plugin), -1);
  EXPECT_TRUE(m.host.Notifiers().empty());
  EXPECT_EQ(m.host.Held(kPIRuntimeSuite), 0);
}

TEST(ModuleAdmission, MissingRuntimeSuiteIsReturned) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  // Without the runtime suite, start-up fails and registers no notifier.
  m.host.RemoveSuite(kPIRuntimeSuite, kPIRuntimeSuiteVersion);
  EXPECT_EQ(ErrText(m.host.SendStartup(m.plugin)), "S!Fd");
  EXPECT_TRUE(m.host.Notifiers().empty());
}

TEST(ModuleStartup, RegistersNotifiersSetsFoldersAndHoldsNoSuite) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  // The module names itself with the host during start-up.
  EXPECT_EQ(m.host.PluginName(m.plugin), "VoskKernel");

  std::vector<std::pair<std::string, std::string>> notifiers;
  for (const auto& n : m.host.Notifiers()) notifiers.emplace_back(n->name, n->type);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"AIPlugWrap Plugin Startup Notifier", kPIApplicationStartedNotifier},
      {"AIPlugWrap Plugin Shutdown Notifier", kPIApplicationShutdownNotifier},
      // The document tracker, made with the graphics-object suite.
      {"", "AI Command Notifier: After Undo"},
      {"", "AI Command Notifier: After Redo"},
      {"", "AI Command Notifier: Before Undo"},
      {"", "AI Command Notifier: Before Redo"},
      {"", "AI Layer Options Notifier"},
      {"inPDFDocOpened", "AI Document Opened Notifier"},
      {"DTEADocChanged", "AI Document Changed Notifier"},
      {"DTEASelChanged", "AI Art Selection Changed Notifier"},
      {"DTEALFChanged", "AI File Format Link Update Notifier"},
      {"DTEADocClosed", "AI Document Closed Notifier"},
      {"DTEADocClosed", "AI Command Notifier: Before Save As"},
      {"DTEADocClosed", "AI Command Notifier: Before Save A Copy As"},
      {"DTEADocClosed", "AI Command Notifier: Before Save"},
      {"DTEADocClosed", "AI Command Notifier: Before Close"},
      {"ZezIDocClosed", "AI Document Closed Notifier"},
  };
  // Compared as a whole vector, so the registration order is part of the check.
  EXPECT_EQ(notifiers, expected);
  ASSERT_EQ(m.host.Timers().size(), 1u);
  // One timer, named like the selection notifier, with period 15.
  EXPECT_EQ(m.host.Timers()[0]->name, "DTEASelChanged");
  EXPECT_EQ(m.host.Timers()[0]->period, 15);

  // Start-up sets LOCALE_PATH to the module's folder and KMLANG to the language folder,
  // English.lproj here.
  EXPECT_EQ(ScopedEnv::Get("LOCALE_PATH"), host_test::ModuleFolder());
  EXPECT_EQ(ScopedEnv::Get("KMLANG"), "English.lproj");
  // No host suite pointer survives the start-up message.
  EXPECT_TRUE(m.host.HeldSuites().empty()) << m.host.HeldSuites().front();
  // The access suite was used during the start-up only.
  EXPECT_EQ(m.host.Held(kPIAccessSuite), 0);
}

TEST(ModuleStartup, SecondStartupMessageMakesNoSecondPlugin) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  std::size_t before = m.host.Notifiers().size();
  // A second start-up answers 0 and registers nothing more.
  EXPECT_EQ(m.host.SendStartup(m.plugin), 0);
  EXPECT_EQ(m.host.Notifiers().size(), before);
}

TEST(ModuleStartup, MessagesBeforeStartupDoNothing) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  PINotifierMessage n{};
  EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, kPINotifySelector, &n), 0);
  PITimerMessage t{};
  EXPECT_EQ(m.host.Send(m.plugin, kPITimerCaller, kPIGoSelector, &t), 0);
  // A start-up selector from another caller is not a start-up.
  EXPECT_EQ(m.host.Send(m.plugin, "AI Menu", kPIStartupSelector, nullptr), 0);
  EXPECT_TRUE(m.host.Notifiers().empty());
  EXPECT_TRUE(m.host.HeldSuites().empty());
}

TEST(ModuleStartup, MissingWantedSuiteFailsTheStartup) {
  for (const char* missing : {kPIArtboardSuite, kPIPreferencesSuite, kPISuitesSuite}) {
    SCOPED_TRACE(missing);
    ScopedEnv env;
    hostemu::Options o = ModuleOptions();
    // std::string compares the text, not the pointers; only the preferences case builds the host
    // without that suite from the start.
    o.preferencesSuite = std::string(missing) != kPIPreferencesSuite;
    Loaded m(o);
    // Versions 2 and 4 are removed where present, so neither remains.
    if (m.host.HasSuite(missing, 2)) m.host.RemoveSuite(missing, 2);
    if (m.host.HasSuite(missing, 4)) m.host.RemoveSuite(missing, 4);
    // Each missing suite fails the start-up the same way and leaves nothing held.
    EXPECT_EQ(ErrText(m.host.SendStartup(m.plugin)), "S!Fd");
    EXPECT_TRUE(m.host.HeldSuites().empty());
    // The plug-in object is gone: the application-started notification finds nothing.
    m.host.ApplicationStarted();
    // Nothing acquires the ink suite, which a started module does on this notification.
    EXPECT_EQ(m.host.Held(kPIInkSuite), 0);
  }
}

TEST(ModuleStartup, ModuleFolderLongerThanTheHostBufferFails) {
  ScopedEnv env;
  hostemu::Options o = ModuleOptions();
  // A folder of 1 + 1100 = 1101 characters, more than the host's buffer for it takes.
  o.pluginsFolder = "/" + std::string(1100, 'p');
  Loaded m(o);
  EXPECT_EQ(ErrText(m.host.SendStartup(m.plugin)), "SMAL");
  EXPECT_TRUE(m.host.HeldSuites().empty());
}

TEST(ModuleLifecycle, ApplicationStartAndShutdownHoldAndReleaseTheInkSuite) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  m.host.ApplicationStarted();
  // The application-started notification acquires the ink suite and keeps it past the message,
  // while the notifier suite is given back at the message's end.
  EXPECT_EQ(m.host.Held(kPIInkSuite, kPIInkSuiteVersion), 1);
  EXPECT_EQ(m.host.Held(kPINotifierSuite), 0);
  m.host.ApplicationStarted();  // held once, not twice
  EXPECT_EQ(m.host.Held(kPIInkSuite, kPIInkSuiteVersion), 1);

  m.host.ApplicationShutdown();
  // The application's shut-down gives the ink suite back.
  EXPECT_EQ(m.host.Held(kPIInkSuite), 0);
  m.host.Shutdown();
  EXPECT_TRUE(m.host.HeldSuites().empty());
  // After the host's shut-down the plug-in counts as not started.
  EXPECT_FALSE(m.host.IsStarted(m.plugin));

  // After the shut-down message the module is back to no plug-in object.
  PINotifierMessage n{};
  EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, kPINotifySelector, &n), 0);
  EXPECT_TRUE(m.host.HeldSuites().empty());
}

TEST(ModuleLifecycle, WorksWithoutTheSiblingInkAndDiagnosticsSuites) {
  ScopedEnv env;
  hostemu::Options o = ModuleOptions();
  o.inkSuite = false;
  // Both sibling suites are left out of the host.
  o.diagnosticsSuite = false;
  Loaded m(o);
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  m.host.ApplicationStarted();
  m.host.ApplicationShutdown();
  m.host.Shutdown();
  EXPECT_TRUE(m.host.HeldSuites().empty());
  // The module goes through its whole life without them, holding nothing and writing nothing to
  // the host's log.
  EXPECT_TRUE(m.host.log.empty());
}

TEST(ModuleLifecycle, NestedMessagesKeepTheOuterMessagesSuites) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  int innerDepth = 0;
  int heldAfterInner = -1;
  // While the module handles "application started" it acquires the ink
  // suite; the host then sends it another message.
  m.host.OnAcquire(kPIInkSuite, [&] {
    PITimerMessage t{};
    m.host.Send(m.plugin, kPITimerCaller, kPIGoSelector, &t);
    // The timer message is the second level of nesting.
    innerDepth = m.host.messages.back().depth;
    // The notifier suite acquired for the outer message is still held after the inner one ends.
    heldAfterInner = m.host.Held(kPINotifierSuite);
  });
  m.host.ApplicationStarted();
  EXPECT_EQ(innerDepth, 2);
  EXPECT_EQ(heldAfterInner, 1);
  // It is given back when the outer message ends.
  EXPECT_EQ(m.host.Held(kPINotifierSuite), 0);
}

TEST(ModuleLifecycle, ShutdownInsideAnotherMessageWaitsForItsEnd) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  bool sent = false;
  m.host.OnAcquire(kPIInkSuite, [&] {
    // The flag keeps a later acquisition of the ink suite from sending a second shut-down.
    if (sent) return;
    sent = true;
    // The shut-down answers 0 at once while the outer message is still running.
    EXPECT_EQ(m.host.SendShutdown(m.plugin), 0);
  });
  m.host.ApplicationStarted();  // the module goes on with its own message
  EXPECT_TRUE(sent);
  PINotifierMessage n{};
  // After the outer message the shut-down has taken effect: a notification is answered 0 and
  // acquires nothing.
  EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, kPINotifySelector, &n), 0);
  EXPECT_EQ(m.host.Held(kPINotifierSuite), 0);
  EXPECT_EQ(m.host.Held(kPIInkSuite), 0);  // given back with the plug-in object
}

TEST(ModuleLifecycle, LanguageFolderFollowsTheUserLocale) {
  struct Case {
    const char* lang;
    const char* codePage;
    const char* expected;
  };
  // The country part does not matter for French or German, but zh_TW and ja_JP need code pages 950
  // and 932; without them, as with et_EE, the folder falls back to English.lproj, while pt_BR gets
  // its own folder.
  for (Case c : {Case{"fr_FR.UTF-8", "", "French.lproj"}, Case{"de_CH.UTF-8", "", "German.lproj"},
                 Case{"et_EE.UTF-8", "", "English.lproj"}, Case{"es_ES.UTF-8", "", "Spanish.lproj"},
                 Case{"zh_TW.950", "950", "zh_TW.lproj"}, Case{"zh_TW.UTF-8", "", "English.lproj"},
                 Case{"pt_BR.UTF-8", "", "pt_BR.lproj"}, Case{"ja_JP.UTF-8", "932", "Japanese.lproj"},
                 Case{"ja_JP.UTF-8", "", "English.lproj"}}) {
    SCOPED_TRACE(c.lang);
    ScopedEnv env;
    env.Set("LANG", c.lang);
    // Set only when the case names a code page, so the other cases run without the variable.
    if (*c.codePage) env.Set("TINTORA_CODE_PAGE", c.codePage);
    Loaded m(ModuleOptions());
    ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
    EXPECT_EQ(ScopedEnv::Get("KMLANG"), c.expected);
  }
}

TEST(ModuleEntry, NullAndMalformedArgumentsAreAnsweredSafely) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  PIPluginMainProc main = m.host.EntryPoint(m.plugin);
  ASSERT_NE(main, nullptr);
  // A call with all-null arguments, and a start-up with no message, are refused with an error.
  EXPECT_EQ(ErrText(main(nullptr, nullptr, nullptr)), "PARM");
  EXPECT_EQ(ErrText(main(kPIInterfaceCaller, kPIStartupSelector, nullptr)), "PARM");

  // A start-up message without the check word, or without a basic suite.
  PIMessageData d{};
  d.self = m.plugin;
  d.basic = m.host.BasicSuite();
  // Without the check word the message is ignored: it answers 0 and registers nothing.
  EXPECT_EQ(main(kPIInterfaceCaller, kPIStartupSelector, &d), 0);
  EXPECT_TRUE(m.host.Notifiers().empty());
  d.check = kPIMessageCheck;
  d.basic = nullptr;
  // With the check word but no basic suite, start-up fails.
  EXPECT_EQ(ErrText(main(kPIInterfaceCaller, kPIStartupSelector, &d)), "S!Fd");
  // A null caller is not a start-up and answers 0.
  EXPECT_EQ(main(nullptr, kPIStartupSelector, &d), 0);

  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  // Messages with null caller, selector or handle once started.
  PINotifierMessage n{};
  EXPECT_EQ(m.host.Send(m.plugin, nullptr, nullptr, &n), 0);
  EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, nullptr, &n), 0);
  EXPECT_EQ(m.host.Send(m.plugin, "AI Annotation", "AI Draw", &n), 0);
  // Messages with a null or unknown caller and selector are answered 0 and hold nothing.
  EXPECT_TRUE(m.host.HeldSuites().empty());
}

TEST(ModuleLifecycle, UnknownNotifierHandleReachesNoHandler) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  PINotifierMessage n{};
  // A handle the module never registered, with the application-started type: routing goes by
  // handle, not by type.
  n.notifier = reinterpret_cast<PINotifierHandle>(&n);
  n.type = kPIApplicationStartedNotifier;
  EXPECT_EQ(m.host.Send(m.plugin, kPINotifierCaller, kPINotifySelector, &n), 0);
  EXPECT_EQ(m.host.Held(kPIInkSuite), 0);  // the startup notifier did not run
}

// std::terminate with `thrown` as the current exception: the way a fatal
// error of the base library shows, an exception where none may pass.
[[noreturn]] void TerminateWith(std::exception_ptr thrown) {
  try {
    // std::terminate is called inside the catch block, so std::current_exception still yields
    // thrown for the terminate handler.
    std::rethrow_exception(thrown);
  } catch (...) {
    std::terminate();
  }
}

TEST(ModuleFatalErrors, EndInTheModulesAlertWhileTheApplicationRuns) {
  ScopedEnv env;
  Loaded m(ModuleOptions());
  ASSERT_EQ(m.host.SendStartup(m.plugin), 0);
  // The alert text reaches the standard error that EXPECT_EXIT matches.
  m.host.EchoAlerts(true);
  // The module's handling of fatal errors is in place while the application runs.
  m.host.ApplicationStarted();
  struct Case {
    const char* what;
    std::exception_ptr thrown;
    const char* alert;
  } cases[] = {
      {"memory", std::make_exception_ptr(std::bad_alloc()),
       "alert: VoskKernel: An error of type 3\\.1 occurred\\.\n Please contact Tavo\n \\[OK\\]\n"},
      {"other", std::make_exception_ptr(std::logic_error("lost")),
       "alert: VoskKernel: An error of type 4\\.1 occurred\\.\n Please contact Tavo\n \\[OK\\]\n"}};
  // EXPECT_EXIT runs each call in a child process; the pattern is anchored with ^ and $, so any
  // output beyond the alert fails it; a memory error reports type 3.1, any other exception 4.1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The alert and then the end, with nothing else shown (no exit-time alert).
    EXPECT_EXIT(TerminateWith(c.thrown), ::testing::ExitedWithCode(1), std::string("^") + c.alert + "$");
  }
  // Once the module is shut down, the process's own handling is back.
  m.host.ApplicationShutdown();
  m.host.Shutdown();
  // Without the module's handler the default terminate handler calls std::abort, which ends the
  // child with SIGABRT.
  EXPECT_EXIT(TerminateWith(std::make_exception_ptr(std::logic_error("lost"))), ::testing::KilledBySignal(SIGABRT),
              "");
}

}  // namespace
