// Tracking of document changes parallel to the host's undo history, so that
// sibling plug-ins can tell whether a document changed since their last
// preview load, across undo and redo.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "host/HostPlugin.h"

namespace host {

using SessionCallback = int32_t (*)(void* argument);

struct ChangeEntry {
  int32_t firstIndex = -1;
  int32_t lastIndex = -1;
  int32_t generation = 0;
  uint8_t changeCheck = 0;
  uint8_t valid = 0;
  int32_t sessionTag = 0;
  SessionCallback sessionCallback = nullptr;
  void* sessionArgument = nullptr;
};

struct TrackingRecord {
  int32_t past = 0;
  int32_t future = 0;
  int32_t lastIndex = -2;
  uint8_t skip = 0;
  int32_t sessionTag = 0;
  SessionCallback sessionCallback = nullptr;
  void* sessionArgument = nullptr;
  int32_t pending = 0;
  std::vector<ChangeEntry> undo;
  std::vector<ChangeEntry> redo;
};

inline constexpr const char* kTrackKey = "EA_VoskDocumentTrackDataRecorder";
inline constexpr const char* kTrackEarlyKey = "EA_VoskDocumentTrackDataEarlyRecorder";
inline constexpr const char* kUndoSilentTag = "TGVoskTagUndoSilent";
inline constexpr const char* kTransparentTag = "EA_TransactionIsVOSKTransparent";

class DocumentTracker {
 public:
  // Registers the notifiers and the timer with the plug-in.
  explicit DocumentTracker(HostPlugin* plugin);
  ~DocumentTracker();
  DocumentTracker(const DocumentTracker&) = delete;
  DocumentTracker& operator=(const DocumentTracker&) = delete;

  // Notifier and timer work.
  void DocumentOpened();
  void PurgeClosed();
  void ChangeCheck();
  void LinkedFileChanged();
  void UndoRedo(const char* type);
  void SaveOrClose(const char* type);

  // Suite work.
  int32_t TrackingState();
  void OpenSession(SessionCallback callback, void* argument, int32_t tag);
  void CloseSession();
  void CancelControlledSession();
  void MarkGeneration(int32_t generation);
  // Kernel load: the next generation marks the current document.
  void MarkNextGeneration();
  void Reset();

  // Interposed action-manager functions.
  static PIErr ActionSlot24(void* a, void* b, void* c);
  static PIErr ActionSlot25(void* a, void* b, void* c);
  static PIErr ActionSlot26(void* a, void* b, void* c);

 private:
  struct Holder {
    PIDocumentHandle document = nullptr;
    std::unique_ptr<TrackingRecord> record;
  };
  TrackingRecord* Current(bool* early);
  TrackingRecord* CurrentForChange();
  bool CountUndo(int32_t* past, int32_t* future);
  void Interpose();
  void RestoreActions();
  static void AppendEntry(TrackingRecord& r, int32_t index, bool changeCheck, bool useSession);

  std::map<int32_t, Holder> records_;
  int32_t nextTag_ = 1;
  TrackingRecord* last_ = nullptr;
  bool lastEarly_ = false;
  int32_t generation_ = 0;
  bool loaded_ = false;
  int countdown_ = 0;
  bool inSlot25_ = false;
  PIActionManagerSuite* actions_ = nullptr;
  PIActionProc hostSlot24_ = nullptr, hostSlot25_ = nullptr, hostSlot26_ = nullptr;
  int32_t undoLimit_ = 0;  // 0: not read yet
  std::vector<std::unique_ptr<HostNotifier>> notifiers_;
  std::unique_ptr<HostTimer> timer_;
};

// The tracker of the running module, null outside its life.
DocumentTracker* Tracker();

}  // namespace host
