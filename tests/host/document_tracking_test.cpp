// Document tracking of the real module against the emulator's undo history:
// change entries, generation marks across undo and redo, several documents,
// sessions and the interposed action-manager functions.
#include <gtest/gtest.h>

#include <string>

#include "REUSE/files.h"
#include "host/PluginAPI.h"
#include "host/TintoraSuites.h"
#include "host_test_support.h"
#include "hostemu/Host.h"

namespace {

using host_test::ModuleOptions;
using host_test::ScopedEnv;
using host_test::TempDir;
using hostemu::Host;

struct Tracking : ::testing::Test {
  Tracking() : host(ModuleOptions()) {
    std::string error;
    plugin = host.LoadModule(host_test::ModulePath(), &error);
    EXPECT_NE(plugin, nullptr) << error;
    host.Startup();
    host.ApplicationStarted();
    kernel = Acquire(kTNVoskSuite, kTNVoskSuiteVersion);
    odl = Acquire(kTNVoskODLSuite, kTNVoskODLSuiteVersion);
    actions = host.Acquire<PIActionManagerSuite>(kPIActionManagerSuite, kPIActionManagerSuiteVersion);
    EXPECT_NE(actions, nullptr);
  }
  ~Tracking() override {
    host.ReleaseSuite(kTNVoskSuite, kTNVoskSuiteVersion);
    host.ReleaseSuite(kTNVoskODLSuite, kTNVoskODLSuiteVersion);
    host.ReleaseSuite(kPIActionManagerSuite, kPIActionManagerSuiteVersion);
    if (!shut) {
      host.ApplicationShutdown();
      host.Shutdown();
    }
  }
  const TNSlot* Acquire(const char* name, int32_t version) {
    auto* t = host.Acquire<TNSlot>(name, version);
    EXPECT_NE(t, nullptr) << name;
    return t;
  }
  int32_t State() { return reinterpret_cast<TNODLTrackingState>(odl[4])(); }
  // A preview load of the current document, saved for it.
  int32_t Load() {
    hostemu::Document* d = host.documents().Current();
    std::string path = dir.Path() + "/" + d->name + ".json";
    EXPECT_TRUE(host.documents().Save(d, path));
    return reinterpret_cast<TNVoskLoadDocument>(kernel[1])(path.c_str());
  }
  void EditAndCheck(const std::string& label) {
    host.Edit(label);
    host.FireTimers();
  }
  PIErr Action(int slot) { return actions->slots[slot](nullptr, nullptr, nullptr); }

  ScopedEnv env;
  TempDir dir;
  Host host;
  PIPluginRef plugin = nullptr;
  const TNSlot* kernel = nullptr;
  const TNSlot* odl = nullptr;
  const PIActionManagerSuite* actions = nullptr;
  bool shut = false;
};

TEST_F(Tracking, NoDocumentAnswersNoChange) {
  EXPECT_EQ(State(), 0);
  reinterpret_cast<TNODLOpenSession>(odl[5])(nullptr, nullptr, 3);
  reinterpret_cast<TNODLVoid>(odl[6])();
  reinterpret_cast<TNODLVoid>(odl[7])();
  EXPECT_EQ(reinterpret_cast<TNODLReset>(odl[9])(), 0);
  EXPECT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(""), 0);
  EXPECT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(nullptr), 0);
  EXPECT_EQ(State(), 0);
}

// A load that the base library warned about answers 2.
TEST_F(Tracking, LoadWithWarningsAnswersTwo) {
  const std::string path = dir.Path() + "/odd.json";
  ASSERT_TRUE(km::WriteFileAtomically(
      path, R"({"format": "tintora-host document", "layers": ["Layer 1"], "swatches": [{"name": "A"}, {"kind": 1}]})"));
  EXPECT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(path.c_str()), 2);
  ASSERT_TRUE(km::WriteFileAtomically(path, R"({"format": "tintora-host document", "swatches": [{"name": "A"}]})"));
  EXPECT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(path.c_str()), 1);  // counts start afresh
}

TEST_F(Tracking, FailedLoadLeavesNoLayersOfTheDocumentBefore) {
  using HasTrap = int32_t (*)();
  const std::string path = dir.Path() + "/trap.json";
  ASSERT_TRUE(km::WriteFileAtomically(path, R"({"format": "tintora-host document", "layers": ["trap layer"]})"));
  ASSERT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(path.c_str()), 1);
  EXPECT_EQ(reinterpret_cast<HasTrap>(kernel[23])(), 1);
  ASSERT_TRUE(km::WriteFileAtomically(path, "not a document"));
  EXPECT_EQ(reinterpret_cast<TNVoskLoadDocument>(kernel[1])(path.c_str()), 0);
  EXPECT_EQ(reinterpret_cast<HasTrap>(kernel[23])(), 0);
}

TEST_F(Tracking, DocumentsGetTagsInTheirDictionary) {
  hostemu::Document* a = host.NewDocument("A");
  hostemu::Document* b = host.NewDocument("B");
  ASSERT_TRUE(a && b);
  auto tag = [](hostemu::Document* d) {
    auto it = d->dictionary->entries.find("EA_VoskDocumentTrackDataRecorder");
    return it == d->dictionary->entries.end() ? 0 : std::get<int32_t>(it->second);
  };
  EXPECT_EQ(tag(a), 1);
  EXPECT_EQ(tag(b), 2);
}

TEST_F(Tracking, ChangeCheckAppendsOneEntryPerTransaction) {
  host.NewDocument("A");
  EditAndCheck("one");
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(State(), 1);
  // A second check without a new transaction adds no entry: the mark stays newest.
  host.FireTimers();
  host.FireTimers();
  EXPECT_EQ(State(), 1);
  // A new transaction gives a new, unmarked newest entry.
  EditAndCheck("two");
  EXPECT_EQ(State(), 2);
}

TEST_F(Tracking, UndoAndRedoMoveTheMarkedEntry) {
  host.NewDocument("A");
  EditAndCheck("one");
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(State(), 1);
  ASSERT_TRUE(host.Undo());
  EXPECT_EQ(State(), 2);
  host.FireTimers();  // redoable transactions exist: nothing appended
  EXPECT_EQ(State(), 2);
  ASSERT_TRUE(host.Redo());
  EXPECT_EQ(State(), 1);

  // Undo of a later edit brings the marked entry back to the top.
  EditAndCheck("two");
  EXPECT_EQ(State(), 2);
  ASSERT_TRUE(host.Undo());
  host.FireTimers();
  EXPECT_EQ(State(), 1);
  // A new edit after the undo drops the redo entries.
  EditAndCheck("three");
  EXPECT_EQ(State(), 2);
  EXPECT_FALSE(host.Redo());
}

TEST_F(Tracking, MarksLiveOnOneDocumentOnly) {
  hostemu::Document* a = host.NewDocument("A");
  EditAndCheck("a1");
  ASSERT_EQ(Load(), 1);
  hostemu::Document* b = host.NewDocument("B");
  EditAndCheck("b1");
  EXPECT_EQ(State(), 0);  // B carries no mark yet
  ASSERT_EQ(Load(), 1);
  EXPECT_EQ(State(), 1);
  host.documents().SetCurrent(a);
  EXPECT_EQ(State(), 0);
  host.documents().SetCurrent(b);
  EXPECT_EQ(State(), 1);
  // The tracker's reset takes the mark away.
  EXPECT_EQ(reinterpret_cast<TNODLReset>(odl[9])(), 0);
  EXPECT_EQ(State(), 0);
}

TEST_F(Tracking, ClosedDocumentsArePurged) {
  hostemu::Document* a = host.NewDocument("A");
  EditAndCheck("a1");
  ASSERT_EQ(Load(), 1);
  host.CloseDocument(a);
  EXPECT_EQ(State(), 0);
  host.NewDocument("C");
  EXPECT_EQ(State(), 0);
}

int32_t g_callbackCalls = 0;
int32_t SessionCallback(void* argument) {
  ++g_callbackCalls;
  return *static_cast<int32_t*>(argument);
}

TEST_F(Tracking, SessionTagsTheTransactionAndPassesTheMarkOnUndo) {
  host.NewDocument("A");
  EditAndCheck("one");
  ASSERT_EQ(Load(), 1);
  int32_t answer = 1;
  g_callbackCalls = 0;
  reinterpret_cast<TNODLOpenSession>(odl[5])(&SessionCallback, &answer, 7);
  auto& past = host.documents().Current()->past;
  ASSERT_EQ(past.size(), 1u);
  EXPECT_EQ(past.back().tagString, "TGVoskTagUndoSilent");
  EXPECT_EQ(past.back().tagInteger, 1);
  // The session's transaction takes over the mark of the entry before it.
  EditAndCheck("session edit");
  EXPECT_EQ(State(), 1);
  // Undoing it asks the callback, which hands the mark back.
  ASSERT_TRUE(host.Undo());
  EXPECT_EQ(g_callbackCalls, 1);
  EXPECT_EQ(State(), 1);
}

TEST_F(Tracking, CancelledSessionLeavesTheMarkWhereItWas) {
  host.NewDocument("A");
  EditAndCheck("one");
  ASSERT_EQ(Load(), 1);
  reinterpret_cast<TNODLOpenSession>(odl[5])(nullptr, nullptr, 7);
  reinterpret_cast<TNODLVoid>(odl[7])();
  EditAndCheck("two");
  EXPECT_EQ(State(), 2);
}

TEST_F(Tracking, TransparentTransactionJoinsTheMarkedEntry) {
  host.NewDocument("A");
  EditAndCheck("one");
  ASSERT_EQ(Load(), 1);
  host.Edit("transparent");
  auto& past = host.documents().Current()->past;
  past.back().tagString = "EA_TransactionIsVOSKTransparent";
  past.back().tagInteger = 9;
  host.FireTimers();
  EXPECT_EQ(State(), 1);
}

TEST_F(Tracking, BeforeCloseMakesInterposedSlot26AnswerZeroOnce) {
  hostemu::Document* a = host.NewDocument("A");
  EditAndCheck("one");  // the first undo count interposes
  EXPECT_EQ(Action(26), 1);
  host.CloseDocument(a);
  EXPECT_EQ(Action(26), 0);
  EXPECT_EQ(Action(26), 1);
  // Before-save notifiers count two calls.
  hostemu::Document* b = host.NewDocument("B");
  ASSERT_TRUE(host.SaveDocument(b, dir.Path() + "/b.json"));
  EXPECT_EQ(Action(26), 0);
  EXPECT_EQ(Action(26), 0);
  EXPECT_EQ(Action(26), 1);
  // Slot 24 asks the host's slot 26 and then plays through the host's slot 24.
  EXPECT_EQ(Action(24), 1);
  // Slot 25 runs the host's function, which asks slot 26: that call goes
  // through to the host's own function and leaves the countdown alone.
  host.CloseDocument(b);
  EXPECT_EQ(Action(25), 1);
  EXPECT_EQ(Action(26), 0);
  EXPECT_EQ(Action(26), 1);
}

TEST_F(Tracking, ShutdownGivesTheHostItsActionFunctionsBack) {
  PIActionProc before = actions->slots[26];
  host.NewDocument("A");
  EditAndCheck("one");
  EXPECT_NE(actions->slots[26], before);
  host.ApplicationShutdown();
  host.Shutdown();
  shut = true;
  EXPECT_EQ(actions->slots[26], before);
}

TEST_F(Tracking, DeepHistoryIsCountedFromTheSilentTag) {
  host.preferences[{"", "maxUndoDepth"}] = "4";
  host.NewDocument("A");
  for (int i = 0; i < 3; ++i) EditAndCheck("edit " + std::to_string(i));
  // More than half the limit: slot 24 tags the newest transaction.
  EXPECT_EQ(Action(24), 1);
  auto& past = host.documents().Current()->past;
  EXPECT_EQ(past.back().tagString, "TGVoskTagUndoSilent");
}

}  // namespace
