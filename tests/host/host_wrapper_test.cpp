// The host wrapper against the emulated host's suites: per-message suite
// acquisition with nesting, the handlers' 100 slots and message routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/HostPlugin.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using hostemu::ErrText;
using hostemu::Host;

// Entry point given to the emulated plug-in "wrapper": it ignores every message and answers 0, so
// a host notification sent to that plug-in never reaches the handlers under test.
PIErr NoMain(const char*, const char*, void*) { return 0; }

struct Wrapper : ::testing::Test {
  // Registers the plug-in before any test runs; self is the reference the host knows it by, so
  // messages built with it give the wrapper its handlers, while an unknown reference leaves it
  // without them.
  Wrapper() : host(Options()) { self = host.AddPlugin("wrapper", NoMain); }
  static hostemu::Options Options() {
    hostemu::Options o;
    o.pluginsFolder = host_test::PluginsFolder();
    // The application folder that ApplicationFolderText must hand back unchanged.
    o.applicationFolder = "/opt/app";
    return o;
  }
  // Builds the message the wrapper is constructed from: the check word, this plug-in's reference
  // and the host's basic suite, which the suite manager is prepared with.
  PIMessageData Message() { return PIMessageData{kPIMessageCheck, self, nullptr, host.BasicSuite()}; }
  // Declared before host, so it is constructed before the host and destroyed after it.
  host_test::ScopedEnv env;
  Host host;
  PIPluginRef self = nullptr;
};

TEST_F(Wrapper, SuiteManagerAcquiresWantedRowsOnlyAtTheOutermostLevel) {
  host::HostSuiteManager m;
  m.Prepare(host.BasicSuite());
  // Want answers 1 for a suite name the table lacks and for a version it does not hold, and 0 once
  // the row is recorded; -1 is accepted as the version of a row the table holds.
  EXPECT_EQ(m.Want("No Such Suite", 1), 1);
  EXPECT_EQ(m.Want(kPINotifierSuite, 3), 1);  // the table holds version 4
  EXPECT_EQ(m.Want(kPINotifierSuite, -1), 0);
  EXPECT_EQ(m.Want(kPIFoldersSuite, kPIFoldersSuiteVersion), 0);
  EXPECT_EQ(host.Held(kPINotifierSuite), 0);  // wanted, not yet acquired

  // This first call opens the outermost level and acquires every recorded row; Get answers null
  // for the user suite because it was never wanted.
  ASSERT_EQ(m.AcquireAll(), 0);
  EXPECT_NE(m.Get(kPINotifierSuite), nullptr);
  EXPECT_EQ(m.Get(kPIUserSuite), nullptr);
  ASSERT_EQ(m.AcquireAll(), 0);  // nested message
  // The nested call only deepens the nesting: the host still counts one hold of the notifier
  // suite, not two.
  EXPECT_EQ(host.Held(kPINotifierSuite), 1);
  // Wanting inside a message acquires at once.
  EXPECT_EQ(m.Want(kPIUserSuite, kPIUserSuiteVersion), 0);
  EXPECT_NE(m.Get(kPIUserSuite), nullptr);

  m.ReleaseAll();  // the inner message ends
  // Closing the inner level gives nothing back, and the outer level's suites stay reachable.
  EXPECT_EQ(host.Held(kPINotifierSuite), 1);
  EXPECT_NE(m.Get(kPIFoldersSuite), nullptr);
  m.ReleaseAll();  // the outer one
  // The outermost release gives back every row, including the user suite acquired in the middle of
  // the message.
  EXPECT_TRUE(host.HeldSuites().empty());
  EXPECT_EQ(m.Get(kPINotifierSuite), nullptr);
  EXPECT_EQ(m.Nesting(), 0);
  m.ReleaseAll();  // unbalanced release stays harmless
  EXPECT_EQ(m.Nesting(), 0);
}

TEST_F(Wrapper, SuiteManagerStopsAtTheFirstMissingSuite) {
  // With the menu suite at version 11 gone, its row cannot be acquired.
  host.RemoveSuite(kPIMenuSuite, 11);
  host::HostSuiteManager m;
  m.Prepare(host.BasicSuite());
  m.Want(kPIMenuSuite, 11);
  m.Want(kPIUndoSuite, kPIUndoSuiteVersion);  // after the menu row in the table
  m.Want(kPINotifierSuite, kPINotifierSuiteVersion);
  // AcquireAll walks the rows in the table's order, not the order of the Want calls: the notifier
  // row, wanted last, lies before the menu row and is acquired, while the undo row after it is
  // not.
  EXPECT_EQ(ErrText(m.AcquireAll()), "S!Fd");
  EXPECT_EQ(host.Held(kPINotifierSuite), 1);  // an earlier row
  EXPECT_EQ(host.Held(kPIUndoSuite), 0);
  // The failed AcquireAll leaves the earlier rows held, so this balancing ReleaseAll is what gives
  // them back.
  m.ReleaseAll();
  EXPECT_TRUE(host.HeldSuites().empty());
}

TEST_F(Wrapper, DestroyedManagerGivesBackWhatItHolds) {
  {
    host::HostSuiteManager m;
    m.Prepare(host.BasicSuite());
    m.Want(kPINotifierSuite, kPINotifierSuiteVersion);
    m.AcquireAll();
    EXPECT_EQ(host.Held(kPINotifierSuite), 1);
  }
  // The manager's destructor released what it had acquired, with no ReleaseAll call.
  EXPECT_TRUE(host.HeldSuites().empty());
}

// Counts deliveries into an int owned by the test, which must outlive the notifier; it registers
// under the name "counting" with the type it is given.
class CountingNotifier : public host::HostNotifier {
 public:
  CountingNotifier(host::HostPlugin* p, const char* type, int* count) : HostNotifier(p, "counting", type), count_(count) {}
  void Notify(PINotifierMessage*) override { ++*count_; }

 private:
  int* count_;
};

class CountingTimer : public host::HostTimer {
 public:
  // Registers under the name "counting" with 15 as the third argument; each Go adds one to the
  // test's counter.
  CountingTimer(host::HostPlugin* p, int* count) : HostTimer(p, "counting", 15), count_(count) {}
  void Go(PITimerMessage*) override { ++*count_; }

 private:
  int* count_;
};

TEST_F(Wrapper, NotifierSlotsAreNotGivenBack) {
  PIMessageData msg = Message();
  host::HostPlugin plugin(&msg);
  // The host knows the plug-in, so the wrapper built its handlers, which already hold two
  // application notifiers.
  ASSERT_TRUE(plugin.HasHandlers());
  int count = 0;
  // The notifiers are made inside the AcquireAll/ReleaseAll bracket that a message would open.
  plugin.Suites().AcquireAll();
  // The two application notifiers took slots 0 and 1.
  std::vector<std::unique_ptr<CountingNotifier>> ns;
  // 98 more notifiers fill the remaining slots: 2 + 98 = 100.
  for (int i = 0; i < 98; ++i) {
    ns.push_back(std::make_unique<CountingNotifier>(&plugin, "Some Notifier", &count));
    ASSERT_EQ(ns.back()->RegistrationError(), 0) << i;
  }
  ns.erase(ns.begin(), ns.begin() + 10);  // removal clears slots only
  // Ten slots are empty now, yet the next registration fails: freed slots are not reused, so there
  // is no room after the hundredth.
  CountingNotifier extra(&plugin, "Some Notifier", &count);
  EXPECT_EQ(ErrText(extra.RegistrationError()), "ErAN");
  // Removing a notifier that holds no slot, or null, answers the same error text.
  EXPECT_EQ(ErrText(plugin.RemoveNotifier(&extra)), "ErRN");
  EXPECT_EQ(ErrText(plugin.RemoveNotifier(nullptr)), "ErRN");
  plugin.Suites().ReleaseAll();

  // The notification reaches only registered notifiers.
  host.Notify("Some Notifier");
  EXPECT_EQ(count, 0);  // the host sends to "wrapper", whose entry point does nothing
  PINotifierMessage n{};
  n.d = Message();
  // After the erase the front is the eleventh notifier made; the dispatch routes by its handle.
  n.notifier = static_cast<PINotifierHandle>(ns.front()->Handle());
  EXPECT_EQ(plugin.Dispatch(kPINotifierCaller, kPINotifySelector, &n), 0);
  EXPECT_EQ(count, 1);
  n.notifier = static_cast<PINotifierHandle>(extra.Handle());  // registered with the host, not the handler
  plugin.Dispatch(kPINotifierCaller, kPINotifySelector, &n);
  // The extra notifier's handle matches no slot, so no Notify runs and the count stays at 1.
  EXPECT_EQ(count, 1);
  // None of the dispatches left a suite held.
  EXPECT_TRUE(host.HeldSuites().empty());
}

TEST_F(Wrapper, TimerSlotsAndRouting) {
  PIMessageData msg = Message();
  host::HostPlugin plugin(&msg);
  int count = 0;
  plugin.Suites().AcquireAll();
  std::vector<std::unique_ptr<CountingTimer>> ts;
  // Fills all 100 timer slots; pop_back then destroys the last timer.
  for (int i = 0; i < 100; ++i) ts.push_back(std::make_unique<CountingTimer>(&plugin, &count));
  ts.pop_back();
  CountingTimer extra(&plugin, &count);
  // As with notifiers, dropping a timer does not make room for another.
  EXPECT_EQ(ErrText(extra.RegistrationError()), "ErAT");
  EXPECT_EQ(ErrText(plugin.RemoveTimer(&extra)), "ErRT");
  EXPECT_EQ(host.Timers().size(), 101u);
  plugin.Suites().ReleaseAll();

  PITimerMessage t{};
  t.d = Message();
  t.timer = static_cast<PITimerHandle>(ts[3]->Handle());
  EXPECT_EQ(plugin.Dispatch(kPITimerCaller, kPIGoSelector, &t), 0);
  EXPECT_EQ(plugin.Dispatch(kPINotifierCaller, kPIGoSelector, &t), 0);  // another caller's message
  // Only the timer caller's message reached Go; the same handle under the notifier caller is
  // ignored, so the count is 1.
  EXPECT_EQ(count, 1);
}

TEST_F(Wrapper, ShutdownMessageDestroysTheHandlers) {
  PIMessageData msg = Message();
  host::HostPlugin plugin(&msg);
  // Constructing the wrapper renamed the plug-in that was added as "wrapper".
  EXPECT_EQ(host.PluginName(self), "VoskKernel");
  // The shut-down message destroys the handlers and gives back every suite.
  EXPECT_EQ(plugin.Dispatch(kPIInterfaceCaller, kPIShutdownSelector, &msg), 0);
  EXPECT_TRUE(host.HeldSuites().empty());
  int count = 0;
  plugin.Suites().AcquireAll();
  CountingNotifier late(&plugin, "Some Notifier", &count);
  // With the handlers gone, a new notifier fails with the same text as when the slots were full.
  EXPECT_EQ(ErrText(late.RegistrationError()), "ErAN");
  plugin.Suites().ReleaseAll();
}

TEST_F(Wrapper, WithoutAccessThePluginHasNoHandlers) {
  PIMessageData msg = Message();
  // With a reference the host does not know, the wrapper builds no handlers, and a dispatch
  // answers 0 and registers nothing.
  msg.self = reinterpret_cast<PIPluginRef>(&msg);  // unknown to the host
  host::HostPlugin plugin(&msg);
  EXPECT_FALSE(plugin.HasHandlers());
  EXPECT_EQ(plugin.Dispatch(kPINotifierCaller, kPINotifySelector, &msg), 0);
  EXPECT_TRUE(host.Notifiers().empty());
  EXPECT_TRUE(host.HeldSuites().empty());
}

TEST_F(Wrapper, FolderTextRespectsTheBufferLength) {
  PIMessageData msg = Message();
  host::HostPlugin plugin(&msg);
  plugin.Suites().AcquireAll();
  // Wanted after AcquireAll, so these are acquired at once and given back by the ReleaseAll below.
  plugin.Suites().Want(kPIFoldersSuite, kPIFoldersSuiteVersion);
  plugin.Suites().Want(kPIFilePathSuite, kPIFilePathSuiteVersion);
  std::string folder = host_test::PluginsFolder();
  // A folder of n characters needs n + 1 bytes for its terminator; this buffer holds exactly that.
  std::vector<char> buf(folder.size() + 1, 'x');
  EXPECT_EQ(plugin.PluginsFolderText(buf.data(), buf.size()), 0);
  EXPECT_EQ(std::string(buf.data()), folder);
  std::fill(buf.begin(), buf.end(), 'x');
  // With n bytes there is no room for the terminator: the call fails, writes '\0' at the start and
  // leaves the rest untouched.
  EXPECT_EQ(ErrText(plugin.PluginsFolderText(buf.data(), folder.size())), "SMAL");
  EXPECT_EQ(buf[0], '\0');
  EXPECT_EQ(buf[folder.size() - 1], 'x');  // nothing past the given length was written
  // A null buffer or a zero length is refused with an error before anything is written.
  EXPECT_EQ(ErrText(plugin.PluginsFolderText(nullptr, 10)), "PARM");
  EXPECT_EQ(ErrText(plugin.PluginsFolderText(buf.data(), 0)), "PARM");
  char app[64];
  EXPECT_EQ(plugin.ApplicationFolderText(app, sizeof app), 0);
  EXPECT_STREQ(app, "/opt/app");
  // ApplicationFolder refuses a null output as well.
  EXPECT_EQ(ErrText(plugin.ApplicationFolder(nullptr)), "PARM");
  EXPECT_EQ(plugin.Hook(), 0);
  plugin.Suites().ReleaseAll();
  EXPECT_TRUE(host.HeldSuites().empty());
}

}  // namespace
