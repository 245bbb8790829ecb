/*
 * Keeps, for each open document, a record of the host undo transactions the module counts as
 * changes, as an undo list and a redo list of entries. Host notifiers and a timer drive one
 * tracker reached through g_tracker. A document is linked to its record by an integer tag stored
 * in the document's dictionary. The tracker swaps three host action-manager slots for its own
 * functions, which tag transactions and answer save and close checks, and restores them on
 * destruction. Generation marks on entries let TrackingState compare the current document with the
 * last marked generation.
 */
#include "host/internal/DocumentTracker.h"

#include <cstring>
#include <string>

#include "host/internal/HostAccess.h"
#include "host/internal/HostDictionary.h"
#include "platform/platform.h"

namespace host {

namespace {

// Set by the constructor and cleared by the destructor; the static action slots reach the tracker
// only through it.
DocumentTracker* g_tracker = nullptr;
// The host's action-manager functions that the interposition replaced; kept
// outside the tracker so a late host call still reaches them.
PIActionProc g_host24 = nullptr, g_host25 = nullptr, g_host26 = nullptr;

// Used when the "maxUndoDepth" preference is missing or not positive.
constexpr int32_t kDefaultUndoDepth = 200;

// Null when the document suite or its function is missing or the call fails.
PIDocumentHandle CurrentDocument() {
  auto* docs = HostSuite<PIDocumentSuite>(kPIDocumentSuite);
  PIDocumentHandle doc = nullptr;
  if (!docs || !docs->GetCurrentDocument || docs->GetCurrentDocument(&doc) != 0) return nullptr;
  return doc;
}

// The tag of the newest undoable transaction, empty when it has none.
bool NewestTag(std::string* tag, int32_t* value) {
  auto* undo = HostSuite<PIUndoSuite>(kPIUndoSuite);
  if (!undo || !undo->GetNthTransaction || !undo->GetTransactionTag) return false;
  PIUndoTransactionRef t = nullptr;
  if (undo->GetNthTransaction(-1, &t) != 0 || !t) return false;
  const char* s = nullptr;
  if (undo->GetTransactionTag(t, &s, value) != 0 || !s) return false;
  *tag = s;
  return true;
}

// Stamps the current transaction with kUndoSilentTag and a value; CountUndo later reads that value
// back to rebuild the past count.
void TagCurrentTransaction(int32_t value) {
  auto* undo = HostSuite<PIUndoSuite>(kPIUndoSuite);
  if (undo && undo->SetTag) undo->SetTag(kUndoSilentTag, value);
}

enum class Work { kUndoRedo, kOpened, kPurge, kCheck, kLinked, kSaveOrClose };

// Document tracking notifiers route by their kind of work.
class TrackerNotifier : public HostNotifier {
 public:
  TrackerNotifier(HostPlugin* plugin, DocumentTracker* tracker, const char* name, const char* type, Work work)
      : HostNotifier(plugin, name, type), tracker_(tracker), work_(work) {}
  // Exceptions from the handlers stay inside GuardVoid; the undo/redo and save/close handlers
  // receive the notifier type so they can tell events apart.
  void Notify(PINotifierMessage*) override {
    km::GuardVoid("DocumentTracker notifier", [&] {
      switch (work_) {
        case Work::kUndoRedo: tracker_->UndoRedo(Type().c_str()); break;
        case Work::kOpened: tracker_->DocumentOpened(); break;
        case Work::kPurge: tracker_->PurgeClosed(); break;
        case Work::kCheck: tracker_->ChangeCheck(); break;
        case Work::kLinked: tracker_->LinkedFileChanged(); break;
        case Work::kSaveOrClose: tracker_->SaveOrClose(Type().c_str()); break;
      }
    });
  }

 private:
  DocumentTracker* tracker_;
  Work work_;
};

class TrackerTimer : public HostTimer {
 public:
  // Fires with the period 15 given to HostTimer and runs ChangeCheck, the same work as the
  // selection-change notifier.
  TrackerTimer(HostPlugin* plugin, DocumentTracker* tracker)
      : HostTimer(plugin, "DTEASelChanged", 15), tracker_(tracker) {}
  void Go(PITimerMessage*) override {
    km::GuardVoid("DocumentTracker timer", [&] { tracker_->ChangeCheck(); });
  }

 private:
  DocumentTracker* tracker_;
};

}  // namespace

DocumentTracker* Tracker() { return g_tracker; }

// Each definition subscribes one notifier; several share a name but differ by type, and the
// handler branches on that type.
DocumentTracker::DocumentTracker(HostPlugin* plugin) {
  g_tracker = this;
  constexpr Work undo = Work::kUndoRedo, opened = Work::kOpened, purge = Work::kPurge, check = Work::kCheck,
                 linked = Work::kLinked, save = Work::kSaveOrClose;
  struct Def {
    const char* name;
    const char* type;
    Work handler;
  };
  const Def defs[] = {
      {"", "AI Command Notifier: After Undo", undo},
      {"", "AI Command Notifier: After Redo", undo},
      {"", "AI Command Notifier: Before Undo", undo},
      {"", "AI Command Notifier: Before Redo", undo},
      {"", "AI Layer Options Notifier", undo},
      {"inPDFDocOpened", "AI Document Opened Notifier", opened},
      {"DTEADocChanged", "AI Document Changed Notifier", purge},
      {"DTEASelChanged", "AI Art Selection Changed Notifier", check},
      {"DTEALFChanged", "AI File Format Link Update Notifier", linked},
      {"DTEADocClosed", "AI Document Closed Notifier", purge},
      {"DTEADocClosed", "AI Command Notifier: Before Save As", save},
      {"DTEADocClosed", "AI Command Notifier: Before Save A Copy As", save},
      {"DTEADocClosed", "AI Command Notifier: Before Save", save},
      {"DTEADocClosed", "AI Command Notifier: Before Close", save},
  };
  for (const auto& d : defs)
    notifiers_.push_back(std::make_unique<TrackerNotifier>(plugin, this, d.name, d.type, d.handler));
  timer_ = std::make_unique<TrackerTimer>(plugin, this);
}

// Slots are restored first, while actions_ still points at the host table; g_tracker is cleared
// only if it still names this tracker.
DocumentTracker::~DocumentTracker() {
  RestoreActions();
  timer_.reset();
  notifiers_.clear();
  if (g_tracker == this) g_tracker = nullptr;
}

// ---- Records ----

TrackingRecord* DocumentTracker::Current(bool* early) {
  *early = false;
  // With no current document, the previous answer is returned again, early flag included.
  PIDocumentHandle doc = CurrentDocument();
  if (!doc) {
    *early = lastEarly_;
    return last_;
  }
  TrackingRecord* found = nullptr;
  HostDictionary dict = HostDictionary::OfDocument(doc);
  if (dict) {
    int32_t tag = 0;
    // kTrackKey is preferred; kTrackEarlyKey marks a tag that DocumentOpened has not yet promoted,
    // and is reported through early.
    if (dict.GetInt(kTrackKey, &tag) && records_.count(tag)) {
      found = records_[tag].record.get();
    } else if (dict.GetInt(kTrackEarlyKey, &tag) && records_.count(tag)) {
      found = records_[tag].record.get();
      *early = true;
    }
  }
  last_ = found;
  lastEarly_ = *early;
  return found;
}

// Records reached only through the early key are never changed.
TrackingRecord* DocumentTracker::CurrentForChange() {
  bool early = false;
  TrackingRecord* r = Current(&early);
  return early ? nullptr : r;
}

void DocumentTracker::DocumentOpened() {
  PIDocumentHandle doc = CurrentDocument();
  if (!doc) return;
  HostDictionary dict = HostDictionary::OfDocument(doc);
  if (!dict) return;
  int32_t early = 0, type = 0;
  // A non-zero integer early tag is promoted to the main key and reused without a new record.
  // Otherwise a fresh tag gets a record holding one empty base entry.
  if (dict.GetInt(kTrackEarlyKey, &early, &type) && type == kPIEntryInteger && early != 0) {
    dict.SetInt(kTrackKey, early);
    dict.Delete(kTrackEarlyKey);
    return;
  }
  int32_t tag = nextTag_++;
  dict.SetInt(kTrackKey, tag);
  auto record = std::make_unique<TrackingRecord>();
  // The base entry keeps undo non-empty; the undo handling never moves or pops it.
  record->undo.push_back(ChangeEntry{});
  records_[tag] = Holder{doc, std::move(record)};
}

// Drops records whose document the host reports invalid, and clears the cached answer, which could
// point into a dropped record.
void DocumentTracker::PurgeClosed() {
  auto* docs = HostSuite<PIDocumentSuite>(kPIDocumentSuite);
  if (!docs || !docs->IsDocumentValid) return;
  for (auto it = records_.begin(); it != records_.end();) {
    if (docs->IsDocumentValid(it->second.document) == 0) {
      it = records_.erase(it);
      last_ = nullptr;
      lastEarly_ = false;
    } else {
      ++it;
    }
  }
}

// ---- Undo history ----

bool DocumentTracker::CountUndo(int32_t* past, int32_t* future) {
  *past = 0;
  *future = 0;
  // The action-manager interposition is installed lazily here, on the first count.
  Interpose();
  auto* undo = HostSuite<PIUndoSuite>(kPIUndoSuite);
  if (!undo || !undo->CountTransactions || undo->CountTransactions(past, future) != 0) {
    *past = 0;
    *future = 0;
    return false;
  }
  if (undoLimit_ == 0) {
    int32_t limit = kDefaultUndoDepth;
    if (auto* prefs = HostSuite<PIPreferencesSuite>(kPIPreferencesSuite); prefs && prefs->GetIntegerNoSection)
      prefs->GetIntegerNoSection(nullptr, "maxUndoDepth", &limit);
    undoLimit_ = limit > 0 ? limit : kDefaultUndoDepth;
  }
  // Returns true only when the history is deeper than half the limit and the newest silent tag
  // lies beyond that half. If a tag is found, past becomes its value minus index. Example: limit
  // 200, past 150, tag at index -120 with value 30 gives past 150 and true, since 120 exceeds 100.
  // With no tag, the loop ends at -past-1, so the result is true.
  int32_t half = undoLimit_ / 2;
  if (*past <= half) return false;
  int32_t index = -1;
  for (; index >= -*past; --index) {
    PIUndoTransactionRef t = nullptr;
    const char* s = nullptr;
    int32_t value = 0;
    if (undo->GetNthTransaction && undo->GetNthTransaction(index, &t) == 0 && t && undo->GetTransactionTag &&
        undo->GetTransactionTag(t, &s, &value) == 0 && s && std::strcmp(s, kUndoSilentTag) == 0) {
      *past = value - index;
      break;
    }
  }
  return -index > half;
}

// A new change discards the redo list. With useSession and an open session, the newest entry's
// generation moves onto the new entry, and the session is consumed into it.
void DocumentTracker::AppendEntry(TrackingRecord& r, int32_t index, bool changeCheck, bool useSession) {
  r.redo.clear();
  ChangeEntry e;
  e.firstIndex = index;
  e.lastIndex = index;
  e.changeCheck = changeCheck ? 1 : 0;
  e.valid = 1;
  if (useSession && r.sessionTag != 0) {
    if (!r.undo.empty()) {
      e.generation = r.undo.back().generation;
      r.undo.back().generation = 0;
    }
    e.sessionTag = r.sessionTag;
    e.sessionCallback = r.sessionCallback;
    e.sessionArgument = r.sessionArgument;
    r.sessionTag = 0;
    r.sessionCallback = nullptr;
    r.sessionArgument = nullptr;
  }
  r.undo.push_back(e);
}

// A change counts only when the newest index moved, nothing is redoable and the history grew.
// Example: lastIndex 4, stored past 5, now past 7 and future 0 gives newest 6, appended unless
// skip was set; skip then consumes this one change.
void DocumentTracker::ChangeCheck() {
  TrackingRecord* r = CurrentForChange();
  if (!r || r->pending > 0) return;
  int32_t past = 0, future = 0;
  CountUndo(&past, &future);
  int32_t newest = past - 1;
  bool changed = newest != r->lastIndex && future == 0 && past > r->past;
  if (changed) {
    if (r->skip) {
      r->skip = 0;
    } else {
      if (r->sessionTag == 0) {
        std::string tag;
        int32_t value = 0;
        // A transaction carrying kTransparentTag opens a session without a callback, using the
        // tag's value.
        if (NewestTag(&tag, &value) && tag == kTransparentTag) {
          r->sessionTag = value;
          r->sessionCallback = nullptr;
          r->sessionArgument = nullptr;
        }
      }
      AppendEntry(*r, newest, true, true);
    }
  }
  // Any movement sets lastIndex back to -2; only the After Redo path stores a real index there.
  if (newest != r->lastIndex) r->lastIndex = -2;
  r->past = past;
  r->future = future;
}

void DocumentTracker::LinkedFileChanged() {
  TrackingRecord* r = CurrentForChange();
  if (!r) return;
  int32_t past = 0, future = 0;
  CountUndo(&past, &future);
  // Appended on every linked-file update, with no growth check and no session.
  AppendEntry(*r, past - 1, true, false);
}

void DocumentTracker::UndoRedo(const char* type) {
  if (!type) return;
  TrackingRecord* r = CurrentForChange();
  if (!r) return;
  std::string t = type;
  // Before events only raise pending, which blocks ChangeCheck and layer-option entries until the
  // matching After event.
  if (t == "AI Command Notifier: Before Undo" || t == "AI Command Notifier: Before Redo") {
    ++r->pending;
    return;
  }
  int32_t past = 0, future = 0;
  // Entries whose lastIndex is below the new past count are back in the host history and return to
  // the undo list.
  if (t == "AI Command Notifier: After Redo") {
    if (r->pending > 0) --r->pending;
    CountUndo(&past, &future);
    r->lastIndex = past - 1;
    // The redo list's back is the next redo.
    while (!r->redo.empty() && r->redo.back().lastIndex < past) {
      r->undo.push_back(r->redo.back());
      r->redo.pop_back();
    }
    return;
  }
  if (t == "AI Command Notifier: After Undo") {
    if (r->pending > 0) --r->pending;
    r->lastIndex = -2;
    CountUndo(&past, &future);
    if (r->undo.size() > 1) {
      ChangeEntry& newest = r->undo.back();
      // When the undone entry owns a session with a callback, a non-zero callback result hands its
      // generation to the entry below; either way the record's open session is cleared.
      if (newest.sessionTag != 0 && newest.sessionCallback) {
        if (newest.sessionCallback(newest.sessionArgument) != 0) {
          r->undo[r->undo.size() - 2].generation = newest.generation;
        }
        r->sessionTag = 0;
      }
    }
    // Entries starting at or beyond the new past count were undone; the base entry is never moved.
    while (r->undo.size() > 1 && r->undo.back().firstIndex >= past) {
      r->redo.push_back(r->undo.back());
      r->undo.pop_back();
    }
    return;
  }
  if (t == "AI Layer Options Notifier") {
    if (r->pending > 0) return;
    CountUndo(&past, &future);
    int32_t newest = past - 1;
    // Layer option changes are appended without the change-check flag and without a session.
    if (newest != r->lastIndex && future == 0 && past != r->past) AppendEntry(*r, newest, false, false);
    r->past = past;
    r->future = future;
  }
}

void DocumentTracker::SaveOrClose(const char* type) {
  if (!type) return;
  // A close lets one later slot-26 check return 0, and a save command lets two; ActionSlot26
  // counts them down.
  countdown_ = std::strcmp(type, "AI Command Notifier: Before Close") == 0 ? 1 : 2;
}

// ---- Sessions and generations ----

void DocumentTracker::OpenSession(SessionCallback callback, void* argument, int32_t tag) {
  platform::DebugOutput("OpenSession\n");
  TrackingRecord* r = CurrentForChange();
  if (!r) return;
  r->sessionTag = tag;
  r->sessionCallback = callback;
  r->sessionArgument = argument;
  int32_t past = 0, future = 0;
  CountUndo(&past, &future);
  // The current transaction is tagged with the undo count, which CountUndo later restores into
  // past.
  TagCurrentTransaction(past);
}

void DocumentTracker::CloseSession() {
  bool early = false;
  // Only refreshes the cached current record; the session stays open until AppendEntry consumes it
  // or it is cancelled.
  Current(&early);
  platform::DebugOutput("CloseSession\n");
}

void DocumentTracker::CancelControlledSession() {
  if (TrackingRecord* r = CurrentForChange()) {
    r->sessionTag = 0;
    r->sessionCallback = nullptr;
    r->sessionArgument = nullptr;
  }
  platform::DebugOutput("CancelControlledSession\n");
}

// Generation marks live on one document at a time: every other record's entries are zeroed.
void DocumentTracker::MarkGeneration(int32_t generation) {
  TrackingRecord* r = CurrentForChange();
  if (!r) return;
  if (!r->undo.empty()) r->undo.back().generation = generation;
  for (auto& [tag, holder] : records_) {
    if (holder.record.get() == r) continue;
    for (auto& e : holder.record->undo) e.generation = 0;
    for (auto& e : holder.record->redo) e.generation = 0;
  }
}

void DocumentTracker::MarkNextGeneration() {
  ++generation_;
  // loaded_ decides between 1 and 3 in TrackingState.
  loaded_ = true;
  MarkGeneration(generation_);
}

void DocumentTracker::Reset() { MarkGeneration(0); }

// Returns 0 when no entry is marked, and 2 when a generation was issued but the newest entry lacks
// it. Otherwise it returns 1 once MarkNextGeneration has run, else 3.
int32_t DocumentTracker::TrackingState() {
  bool early = false;
  TrackingRecord* r = Current(&early);
  if (!r) return 0;
  bool marked = false;
  for (const auto& e : r->undo) marked = marked || e.generation != 0;
  for (const auto& e : r->redo) marked = marked || e.generation != 0;
  if (!marked) return 0;
  int32_t newestGeneration = r->undo.empty() ? 0 : r->undo.back().generation;
  if (generation_ != 0 && newestGeneration != generation_) return 2;
  return loaded_ ? 1 : 3;
}

// ---- Action manager interposition ----

void DocumentTracker::Interpose() {
  // Runs once per tracker. If slot 26 already holds ActionSlot26, the host functions saved earlier
  // in the globals are kept instead of being replaced by the tracker's own.
  if (actions_) return;
  auto* table = HostSuite<PIActionManagerSuite>(kPIActionManagerSuite);
  if (!table) return;
  // The host's table is writable by contract.
  actions_ = const_cast<PIActionManagerSuite*>(table);
  if (actions_->slots[26] != &ActionSlot26) {
    g_host24 = actions_->slots[24];
    g_host25 = actions_->slots[25];
    g_host26 = actions_->slots[26];
    actions_->slots[24] = &ActionSlot24;
    actions_->slots[25] = &ActionSlot25;
    actions_->slots[26] = &ActionSlot26;
  }
  hostSlot24_ = g_host24;
  hostSlot25_ = g_host25;
  hostSlot26_ = g_host26;
}

void DocumentTracker::RestoreActions() {
  // A slot is restored only while it still holds the tracker's function, so a later replacement by
  // other code is left alone.
  if (!actions_) return;
  // Give the host its functions back so that nothing calls into a module
  // that may be gone.
  if (actions_->slots[24] == &ActionSlot24) actions_->slots[24] = hostSlot24_;
  if (actions_->slots[25] == &ActionSlot25) actions_->slots[25] = hostSlot25_;
  if (actions_->slots[26] == &ActionSlot26) actions_->slots[26] = hostSlot26_;
  actions_ = nullptr;
}

// With no tracker, or while slot 25 runs, the call goes to the host function. Otherwise it answers
// 0 while the save/close countdown lasts, else 1.
PIErr DocumentTracker::ActionSlot26(void* a, void* b, void* c) {
  DocumentTracker* t = g_tracker;
  if (!t) return g_host26 ? g_host26(a, b, c) : 1;
  if (t->inSlot25_) return g_host26 ? g_host26(a, b, c) : 1;
  if (t->countdown_ > 0) {
    --t->countdown_;
    return 0;
  }
  return 1;
}

PIErr DocumentTracker::ActionSlot25(void* a, void* b, void* c) {
  DocumentTracker* t = g_tracker;
  if (!t) return g_host25 ? g_host25(a, b, c) : 0;
  // inSlot25_ is cleared even when the host function throws; the exception is swallowed with
  // result 0.
  t->inSlot25_ = true;
  PIErr r = 0;
  try {
    r = g_host25 ? g_host25(a, b, c) : 0;
  } catch (...) {
    r = 0;
  }
  t->inSlot25_ = false;
  return r;
}

// Tags the current transaction when CountUndo reports a deep history. It then calls slot 26's host
// function, and the host's slot 24 only when that returns non-zero.
PIErr DocumentTracker::ActionSlot24(void* a, void* b, void* c) {
  DocumentTracker* t = g_tracker;
  if (t) {
    GuardedVoid([&] {
      int32_t past = 0, future = 0;
      if (t->CountUndo(&past, &future)) TagCurrentTransaction(past);
    });
  }
  if (!g_host26 || g_host26(a, b, c) == 0) return 0;
  return g_host24 ? g_host24(a, b, c) : 0;
}

}  // namespace host
