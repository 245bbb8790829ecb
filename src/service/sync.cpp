// The account's libraries: the palette list, the synchronisation states,
// the download of a library into an ink book and the synchronisations.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "CxF/CxF3.h"
#include "CxF/Import.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "service/internal/state.h"
#include "service/replies.h"

using namespace Tintora::detail;

namespace {

using Listed = Tintora::PaletteList;

using Clock = std::chrono::steady_clock;

// Adds the time since `start` to a phase counter.
void AddTime(double& phase, Clock::time_point start) {
  // Converts the elapsed steady-clock time to milliseconds as a double, so sub-millisecond phases
  // still add up.
  phase += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The palette list. `obtained` is false when no list came back (logged out,
// no answer, a service error reply): callers must not read that as "no
// libraries".
int ListPalettes(Listed& out, bool& obtained, int* paletteElements = nullptr) {
  // Reset first, so every early return reports that no list was obtained. `out` is cleared only
  // after the login check, so a caller that is logged out keeps whatever it passed in.
  obtained = false;
  ServiceState& s = State();
  if (!Tintora_LoggedIn()) return 0;
  out = Listed{};
  std::string reply;
  {
    const auto started = Clock::now();
    // The method and its clients exist only for this request and are destroyed before parsing
    // begins.
    Tintora::ListPaletteRestMethod list(s.session.get());
    bool ok = list.List(Tintora::kXml, reply);
    AddTime(s.timings.listMs, started);
    if (!ok) {
      Error("Error in communication with Tintora server");
      return -2;
    }
  }
  const int rc = Tintora::ParsePaletteList(reply, out, paletteElements);
  // An empty reply lists nothing: not the same as an empty list.
  obtained = rc == 0 && !reply.empty();
  return rc;
}

// Whether the library's book is on this machine.
bool HasBook(const std::string& id) { return TIDB_BookExists(State().ctx, id.c_str()); }

int Percent(int base, int span, double fraction) {
  return static_cast<int>(span * fraction + base + 0.5);
}

// Requests the gzip CxF URL for the latest revision with drawdown set, then parses the URL and
// downloads, inflates and imports the file into a temporary book whose name goes to bookNameOut.
// Progress reports 50, 60 and 80 percent of the span, and a nonzero answer from the callback
// returns -1. When logged out it returns 0 and leaves bookNameOut untouched.
int LibraryToInkbook(const std::string& id, char* bookNameOut, Tintora_Progress progress, int base, int span,
                     bool json) {
  ServiceState& s = State();
  Log(2, "API - Tintora_Library_to_Inkbook(%s,%d,%d)", id.c_str(), base, span);
  if (!Tintora_LoggedIn()) return 0;
  Tintora::ListPaletteRestMethod method(s.session.get());
  method.drawdown = true;
  std::string reply;
  std::time_t t0 = std::time(nullptr);
  auto started = Clock::now();
  bool requested = method.ListCxF(Tintora::kCxfGzip, id, reply);
  AddTime(s.timings.requestMs, started);
  if (!requested) {
    Error("GetFileURL(%s) failed, duration: %ds", id.c_str(), static_cast<int>(std::time(nullptr) - t0));
    return -3;
  }
  Log(2, "GetFileURL duration = %ds\n", static_cast<int>(std::time(nullptr) - t0));
  if (progress && progress(Percent(base, span, 0.5), "") != 0) return -1;
  std::string url;
  // Passes on ParseFileUrlReply's codes unchanged: -3 for an empty reply, -2 for an unknown
  // library and -1 otherwise.
  if (int rc = Tintora::ParseFileUrlReply(id, reply, url); rc != 0) return rc;
  Tintora::StringSinkWithProgress sink(progress, Percent(base, span, 0.6));
  t0 = std::time(nullptr);
  started = Clock::now();
  bool downloaded = method.GetFileData(url, &sink);
  AddTime(s.timings.downloadMs, started);
  // Counts the bytes received even when the download failed.
  s.timings.downloadedBytes += sink.Body().size();
  if (!downloaded) {
    Error("There was a problem downloading the CxF file %s\n", url.c_str());
    return -1;
  }
  Log(2, "URLString = %s\n", url.c_str());
  Log(2, "GetFileData duration = %ds, size: %d\n", static_cast<int>(std::time(nullptr) - t0),
      static_cast<int>(sink.Body().size()));
  if (progress && progress(Percent(base, span, 0.8), "") != 0) return -1;
  std::string cxf;
  started = Clock::now();
  // Nothing larger than the import reads is worth inflating.
  bool inflated = Tintora::Gunzip(sink.Body(), cxf, cc::ParseOptions{}.maxBytes);
  AddTime(s.timings.inflateMs, started);
  s.timings.cxfBytes += cxf.size();
  // Swapping with an empty string releases the compressed body's memory before the import.
  std::string().swap(sink.Body());
  if (!inflated) {
    Error("There was a problem unzipping the CxF file %s\n", url.c_str());
    return -1;
  }
  char tmp[256] = {};
  started = Clock::now();
  int rc = TGCXF_Import_From_String(s.ctx, cxf, 2, tmp, json);
  AddTime(s.timings.importMs, started);
  // Any nonzero import result is a failure.
  if (rc < 0 || (rc > 0)) {
    // A document that does not parse as CxF3 is a failed import too.
    Error("TGCXF_Import_From_String failed: %d\n", rc);
    return -1;
  }
  // Copies at most 255 characters plus the terminator, so the caller's buffer must hold 256 bytes.
  std::snprintf(bookNameOut, 256, "%s", tmp);
  return 0;
}

// The temporary book goes once its content is saved under the final name.
void DiscardBook(const TIDB_Context& ctx, const char* name) {
  // A missing book is left alone. Write protection is lifted first because the book may be
  // write-protected, as the replaced book is.
  if (!TIDB_BookExists(ctx, name)) return;
  TIDB_SetWriteProtected(ctx, name, 0);
  TIDB_RemoveBook(ctx, name);
}

// Reads the cache first, so an unreadable cache fails with -1 before anything is downloaded. It
// then downloads into a temporary book, replaces the library's book with it and records the name
// and revision in the cache. The cache entry is updated in place or appended.
int Update(const std::string& id, const std::string& name, int revision, Tintora_Progress progress, int base,
           int span, bool json) {
  ServiceState& s = State();
  Log(2, "API - UpdateLibrary(%s,%s,%d)", id.c_str(), name.c_str(), revision);
  if (progress && progress(base, name.c_str()) != 0) return -1;
  std::string user;
  std::vector<std::string> names, ids;
  std::vector<int> versions;
  if (Cache_Read_Cachefile(s.ctx, user, names, ids, versions) != 0) {
    KM_ERROR("Error when reading Tintora Cache file");
    return -1;
  }
  // The library's own book does not count as a clash.
  char mapped[256] = {};
  TIDB_GetBookFileName(s.ctx, name.c_str(), mapped, 0);
  std::string guiName = name;
  // EqualsNoCase compares case-insensitively. Suppose name "Inks" maps to the file "abc" while the
  // id is "xyz". If book "abc" exists, the displayed name becomes "Inks (KIRO)".
  if (mapped[0] && !km::EqualsNoCase(mapped, id) && TIDB_BookExists(s.ctx, mapped)) guiName += " (KIRO)";

  // ids.size() stands for "no entry". Only the first exact, case-sensitive id match is used.
  std::size_t entry = ids.size();
  for (std::size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == id) {
      entry = i;
      break;
    }

  char tmp[256] = {};
  int rc = LibraryToInkbook(id, tmp, progress, base, span, json);
  if (rc < 0) return rc;
  // A zero result with no book name means LibraryToInkbook stopped at its login check.
  if (!tmp[0]) return -1;  // logged out meanwhile
  const auto saving = Clock::now();
  // The new content replaces the old book in one step, written protected:
  // a failed save keeps the old book, a crash leaves the old or the new one.
  if (TIDB_ReplaceBook(s.ctx, tmp, id.c_str(), guiName.c_str(), 1, nullptr, nullptr) != 0) {
    Error("TIDB_FlushBookAs(%s, %s, %s) failed\n", tmp, id.c_str(), guiName.c_str());
    // The temporary book is discarded on both the failure and the success path, so it never stays
    // behind.
    DiscardBook(s.ctx, tmp);
    return -1;
  }
  DiscardBook(s.ctx, tmp);
  // An existing entry keeps its id and takes the new name and revision.
  if (entry < ids.size()) {
    names[entry] = name;
    versions[entry] = revision;
  } else {
    names.push_back(name);
    ids.push_back(id);
    versions.push_back(revision);
  }
  int written = Cache_Write_Cachefile(s.ctx, user, names, ids, versions);
  // saveMs covers the time from the book replacement through the cache write.
  AddTime(s.timings.saveMs, saving);
  if (written != 0) {
    KM_ERROR("Error when writing Tintora Cache file");
    return -1;
  }
  return 0;
}

// The service's list for a synchronisation. Without it nothing can be told
// gone, so nothing is synchronised and every local library stays.
bool ListForSync(Listed& listed) {
  // Only a list actually obtained counts. An empty reply, a service error or no login all return
  // false here.
  bool obtained = false;
  ListPalettes(listed, obtained);
  if (!obtained) Error("The library list could not be obtained; nothing was synchronised");
  return obtained;
}

// Matches the cached libraries to the service's list by name. It updates books that are stale or
// missing, downloads new available libraries and then removes the books of cached entries that are
// not listed. Palettes of status 0 are not in the list, so their local books are removed too.
// Update's results are not checked, so one library that fails does not stop the others.
int SyncAll(Tintora_Progress progress, bool json) {
  ServiceState& s = State();
  Log(2, "API - Tintora_SyncAllLibraries()");
  std::vector<std::string> localNames, localIds;
  std::vector<int> localVersions;
  Cache_Get_Libraries(s.ctx, localNames, localIds, localVersions);
  Listed listed;
  if (!ListForSync(listed)) return -2;
  // With n == 0 the loop body never runs, so nothing is divided by zero.
  const int n = static_cast<int>(listed.names.size());
  std::vector<bool> seen(localNames.size(), false);
  if (progress && progress(0, "") != 0) return -1;
  for (int i = 0; i < n; ++i) {
    bool matched = false;
    const int base = i * 100 / n, span = 100 / n;
    // Only a library available for download is downloaded; one listed but not
    // available keeps its local book.
    const bool available = listed.statuses[i] == 1;
    for (std::size_t k = 0; k < localNames.size(); ++k) {
      // One listed name can match several cached entries. Each one is marked seen, and each can
      // trigger its own Update of the same library.
      if (localNames[k] != listed.names[i]) continue;
      matched = true;
      seen[k] = true;
      // A book removed while the library was withdrawn comes back with it.
      if (available && (localVersions[k] < listed.revisions[i] || !HasBook(localIds[k])))
        Update(listed.ids[i], listed.names[i], listed.revisions[i], progress, base, span, json);
    }
    // An available library with no cached entry is downloaded as new.
    if (!matched && available) Update(listed.ids[i], listed.names[i], listed.revisions[i], progress, base, span, json);
    if (progress && progress((100 / n) * (i + 1), listed.names[i].c_str()) != 0) return -1;
  }
  for (std::size_t k = 0; k < localNames.size(); ++k)
    if (!seen[k] && TIDB_BookExists(s.ctx, localIds[k].c_str())) TIDB_RemoveBook(s.ctx, localIds[k].c_str());
  if (progress && progress(100, "") != 0) return -1;
  return 0;
}

// Updates the first available library with this name across the full 0–100 range. Otherwise it
// removes the book and the first cache entry with that name. An unreadable cache returns 0 without
// removing anything.
int SyncOne(const std::string& name, Tintora_Progress progress, bool json) {
  ServiceState& s = State();
  Log(2, "API - Tintora_SyncOneLibrary(%s)", name.c_str());
  Listed listed;
  if (!ListForSync(listed)) return -2;
  for (std::size_t i = 0; i < listed.names.size(); ++i)
    if (listed.names[i] == name && listed.statuses[i] == 1)
      return Update(listed.ids[i], listed.names[i], listed.revisions[i], progress, 0, 100, json);
  Log(2, " ...library no longer in the cloud -> removing from the cache");
  std::string user;
  std::vector<std::string> names, ids;
  std::vector<int> versions;
  if (Cache_Read_Cachefile(s.ctx, user, names, ids, versions) != 0) return 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] != name) continue;
    if (TIDB_BookExists(s.ctx, ids[k].c_str())) TIDB_RemoveBook(s.ctx, ids[k].c_str());
    // The three vectors are erased at the same index to keep them aligned.
    names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
    versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(k));
    // Writes the cache under the state's last user, not the user read from the file.
    if (Cache_Write_Cachefile(s.ctx, s.lastUser, names, ids, versions) != 0) {
      KM_ERROR("Error when writing Tintora Cache file");
      return -1;
    }
    break;
  }
  return 0;
}

}  // namespace

void Tintora_Reset_Timings() {
  // Resets every phase counter and byte count to their defaults.
  State().timings = Tintora_Timings{};
}

Tintora_Timings Tintora_Get_Timings() {
  return State().timings;
}

// Returns the number of <Palette> elements, status 0 included, not the size of the parsed list. It
// stays 0 when the request fails, because ListPalettes returns before parsing.
int Tintora_Get_NumberOfLibraries() {
  return Guarded("Tintora_Get_NumberOfLibraries", 0, [&] {
    if (!Tintora_LoggedIn()) {
      Log(2, " ...returning %d", 0);
      return 0;
    }
    Listed listed;
    bool obtained = false;
    int elements = 0;
    ListPalettes(listed, obtained, &elements);
    Log(2, " ...returning %d", elements);
    return elements;
  });
}

int Tintora_Get_LibraryNamesAndIDs(std::vector<std::string>& names, std::vector<std::string>& ids,
                                   std::vector<std::string>& created, std::vector<std::string>& modified,
                                   std::vector<int>& revisions, std::vector<int>& statuses) {
  return Guarded("Tintora_Get_LibraryNamesAndIDs", -2, [&] {
    Log(2, "API - Tintora_Get_LibraryNamesAndIDs()");
    // Logged out, the output vectors are left untouched. After a failed request they are moved
    // from an emptied list and end up empty.
    if (!Tintora_LoggedIn()) return 0;
    Listed listed;
    bool obtained = false;
    int rc = ListPalettes(listed, obtained);
    names = std::move(listed.names);
    ids = std::move(listed.ids);
    created = std::move(listed.created);
    modified = std::move(listed.modified);
    revisions = std::move(listed.revisions);
    statuses = std::move(listed.statuses);
    return rc;
  });
}

// Uses the given session instead of the shared state and does no login check. The result is
// ParsePaletteList's code, or -2 when the request fails.
int Tintora_List_Libraries(Tintora::Session& session, std::vector<std::string>& names,
                           std::vector<std::string>& ids, std::vector<int>& revisions, std::vector<int>& statuses) {
  return Guarded("Tintora_List_Libraries", -2, [&] {
    Log(2, "API - Tintora_List_Libraries(%s)", session.User().c_str());
    std::string reply;
    Tintora::ListPaletteRestMethod list(&session);
    if (!list.List(Tintora::kXml, reply)) {
      Error("Error in communication with Tintora server");
      return -2;
    }
    Listed listed;
    int rc = Tintora::ParsePaletteList(reply, listed);
    names = std::move(listed.names);
    ids = std::move(listed.ids);
    revisions = std::move(listed.revisions);
    statuses = std::move(listed.statuses);
    return rc;
  });
}

int Tintora_Get_SyncStatusOfLibraries(std::vector<std::string>& names, std::vector<int>& states) {
  return Guarded("Tintora_Get_SyncStatusOfLibraries", 0, [&] {
    Log(2, "API - Tintora_Get_SyncStatusOfLibraries()");
    states.clear();
    names.clear();
    std::vector<std::string> localIds;
    std::vector<int> localVersions;
    Cache_Get_Libraries(State().ctx, names, localIds, localVersions);
    const std::size_t local = names.size();
    Listed listed;
    bool obtained = false;
    ListPalettes(listed, obtained);
    // States: 2 when the service lists the library as not available or does not list it at all, 3
    // when it is available but has no book here, 1 when the service has a newer revision and 0
    // when it is up to date. If no list was obtained, every cached entry stays 2.
    states.assign(local, 2);
    for (std::size_t i = 0; i < listed.names.size(); ++i) {
      bool matched = false;
      for (std::size_t k = 0; k < local; ++k) {
        if (names[k] != listed.names[i]) continue;
        matched = true;
        // An entry whose book went while the library was withdrawn is not local.
        const bool local = HasBook(localIds[k]);
        // The inner `local` is whether the book exists, shadowing the entry count. For example,
        // status 1 with an existing book, local revision 4 and listed revision 5 gives state 1.
        states[k] = listed.statuses[i] != 1 ? 2 : !local ? 3 : listed.revisions[i] > localVersions[k] ? 1 : 0;
      }
      if (!matched) {
        names.push_back(listed.names[i]);
        // A listed library with no cached entry is appended after the cached names, with state 3
        // if available and 2 otherwise.
        states.push_back(listed.statuses[i] == 1 ? 3 : 2);
      }
    }
    Log(2, " ...returning %d statuses", static_cast<int>(names.size()));
    return 0;
  });
}

int Tintora_Library_to_Inkbook(const char* libraryId, char* bookNameOut, Tintora_Progress progress, int base,
                               int span, bool json) {
  return Guarded("Tintora_Library_to_Inkbook", -1, [&] {
    // A null id or a null output buffer returns -1 before any request is made.
    if (!libraryId || !bookNameOut) return -1;
    return LibraryToInkbook(libraryId, bookNameOut, progress, base, span, json);
  }, [&](const char*, const char*) {
    Error("There was a problem downloading the CxF file %s\n", libraryId ? libraryId : "");
  });
}

int UpdateLibrary(const char* libraryId, const char* libraryName, int revision, Tintora_Progress progress, int base,
                  int span, bool json) {
  return Guarded("UpdateLibrary", -1, [&] {
    if (!libraryId || !libraryName) return -1;
    return Update(libraryId, libraryName, revision, progress, base, span, json);
  });
}

int Tintora_SyncAllLibraries(Tintora_Progress progress, bool json) {
  return Guarded("Tintora_SyncAllLibraries", -1, [&] {
    return SyncAll(progress, json);
  });
}

int Tintora_SyncOneLibrary(const char* libraryName, Tintora_Progress progress, bool json) {
  return Guarded("Tintora_SyncOneLibrary", -1, [&] {
    return SyncOne(libraryName ? libraryName : "", progress, json);
  });
}

int Tintora_Clear_Cache(int mode, const TIDB_Context& given) {
  return Guarded("Tintora_Clear_Cache", 0, [&] {
    ServiceState& s = State();
    Log(2, "API - Tintora_Clear_Cache(%d)", mode);
    // Falls back to the state's context. With neither context present there is nothing to clear.
    TIDB_Context ctx = given ? given : s.ctx;
    if (!ctx) return 0;
    std::string user;
    std::vector<std::string> names, ids;
    std::vector<int> versions;
    // An unreadable cache removes no books, but the cache is still rewritten empty below.
    if (Cache_Read_Cachefile(ctx, user, names, ids, versions) != 0) ids.clear();
    for (const std::string& id : ids)
      if (TIDB_BookExists(ctx, id.c_str())) TIDB_RemoveBook(ctx, id.c_str());
    // Without a login the state knows no user: the cache keeps the one it has.
    if (Cache_Write_Cachefile(ctx, s.lastUser.empty() ? user : s.lastUser, {}, {}, {}) != 0) {
      KM_ERROR("Error when writing Tintora Cache file");
      return 0;
    }
    if (mode != 0) {
      // Every book of location 2 (the service's books), one after the other.
      for (int guard = 0; guard < 100000; ++guard) {
        auto left = ctx->Database().NamesOfType(2);
        if (left.empty()) break;
        if (TIDB_RemoveBook(ctx, left.front().c_str()) != 0) {
          TIDB_SetWriteProtected(ctx, left.front().c_str(), 0);
          if (TIDB_RemoveBook(ctx, left.front().c_str()) != 0) break;
        }
      }
    }
    return 0;
  });
}

int Tintora_Clear_Cache_OneLibrary(const char* libraryId, const TIDB_Context& given) {
  return Guarded("Tintora_Clear_Cache_OneLibrary", -1, [&] {
    ServiceState& s = State();
    Log(2, "API - Tintora_Clear_Cache_OneLibrary(%s)", libraryId ? libraryId : "");
    TIDB_Context ctx = given ? given : s.ctx;
    if (!ctx || !libraryId) return 0;
    std::string user;
    std::vector<std::string> names, ids;
    std::vector<int> versions;
    if (Cache_Read_Cachefile(ctx, user, names, ids, versions) != 0) return 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      // Matches the id case-insensitively and removes only the first match. It returns -1 only
      // when the cache cannot be written.
      if (!km::EqualsNoCase(ids[k], libraryId)) continue;
      if (TIDB_BookExists(ctx, ids[k].c_str())) TIDB_RemoveBook(ctx, ids[k].c_str());
      names.erase(names.begin() + static_cast<std::ptrdiff_t>(k));
      ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(k));
      versions.erase(versions.begin() + static_cast<std::ptrdiff_t>(k));
      if (Cache_Write_Cachefile(ctx, s.lastUser.empty() ? user : s.lastUser, names, ids, versions) != 0) {
        KM_ERROR("Error when writing Tintora Cache file");
        return -1;
      }
      break;
    }
    return 0;
  });
}
