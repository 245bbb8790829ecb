// The service client's call family: login and logout, the log channel, the
// connection status texts, the library cache file and the listing, download
// and synchronisation of the account's libraries. Calls return 0 or a small
// negative code and never throw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "service/rest.h"
#include "service/transport.h"

// ---- connection
// Results: 0 logged in; -1 other service error; -2 password change required;
// -4 user locked out; -5 wrong id or password (or none given); -6 no server URL
// or an empty library list; -7 logged in as another user than the last one;
// -9 no connection to the server.
int Tintora_Init(const TIDB_Context& ctx, const char* user, const char* password, const char* serverUrl,
                 const char* applicationCode, const char* proxyHost, std::uint16_t proxyPort, const char* proxyUser,
                 const char* proxyPassword, bool force);
int Tintora_End();
bool Tintora_LoggedIn();

// kind 0: log line, 1: error line.
using Tintora_LogHook = void (*)(int kind, const char* text);
void Tintora_Set_LogHook(Tintora_LogHook hook);
// Where the log lines are printed (standard output unless set; null: nowhere).
void Tintora_Set_LogOutput(std::FILE* stream);

// Error code of a service reply (0 = none) and its text ("No Error",
// "Unknown Error" or the reply's <ErrorText>).
int ParseServiceError(const std::string& reply, std::string& errorText);

// Connection status codes 0, 5, 6, 7, 9, 16: level (0 ok, 1 update, 2 error)
// and the short and long texts, cut to the buffers; -1 for an unknown code.
int Tintora_Get_ConnectionStatusTexts(int status, int* level, char* shortText, int shortSize, char* longText,
                                      int longSize);
// The status that a login result and the current library states give.
int Tintora_Evaluate_ConnectionStatus(int loginResult);
// Records the status shown; the notifier is called when it changed.
using Tintora_StatusNotifier = void (*)(int status);
void Tintora_Set_StatusNotifier(Tintora_StatusNotifier notifier);
bool Tintora_Report_ConnectionStatus(int status);

// ---- cache file (w/tintora/TintoraCache.res of the context's library)
int Cache_Read_Cachefile(const TIDB_Context& ctx, std::string& user, std::vector<std::string>& names,
                         std::vector<std::string>& ids, std::vector<int>& versions);
int Cache_Write_Cachefile(const TIDB_Context& ctx, const std::string& user, const std::vector<std::string>& names,
                          const std::vector<std::string>& ids, const std::vector<int>& versions);
int Cache_Get_LastUsed_UserId(std::string& user);
int Cache_Set_LastUsed_UserId(const std::string& user);
int Cache_Get_Libraries(const TIDB_Context& ctx, std::vector<std::string>& names, std::vector<std::string>& ids,
                        std::vector<int>& versions);
std::string Cache_Path(const TIDB_Context& ctx);

// ---- libraries
using Tintora_Progress = Tintora::ProgressFunction;  // non-zero answer cancels

int Tintora_Get_NumberOfLibraries();
int Tintora_Get_LibraryNamesAndIDs(std::vector<std::string>& names, std::vector<std::string>& ids,
                                   std::vector<std::string>& created, std::vector<std::string>& modified,
                                   std::vector<int>& revisions, std::vector<int>& statuses);
// The library list as `session` sees it: one list request, no login and no
// change of the service state; results as Tintora_Get_LibraryNamesAndIDs.
int Tintora_List_Libraries(Tintora::Session& session, std::vector<std::string>& names,
                           std::vector<std::string>& ids, std::vector<int>& revisions, std::vector<int>& statuses);
// States: 0 current, 1 outdated, 2 not available, 3 not local yet.
int Tintora_Get_SyncStatusOfLibraries(std::vector<std::string>& names, std::vector<int>& states);
int Tintora_Library_to_Inkbook(const char* libraryId, char* bookNameOut, Tintora_Progress progress, int base,
                               int span, bool json);
// 0; -1 cancelled; -2 the library list could not be obtained (nothing removed).
int Tintora_SyncAllLibraries(Tintora_Progress progress, bool json);
int Tintora_SyncOneLibrary(const char* libraryName, Tintora_Progress progress, bool json);
int Tintora_Clear_Cache(int mode, const TIDB_Context& ctx = nullptr);
int Tintora_Clear_Cache_OneLibrary(const char* libraryId, const TIDB_Context& ctx = nullptr);
// Time spent by the library calls since the last reset, per phase.
struct Tintora_Timings {
  double listMs = 0, requestMs = 0, downloadMs = 0, inflateMs = 0, importMs = 0, saveMs = 0;
  std::uint64_t downloadedBytes = 0, cxfBytes = 0;
};
void Tintora_Reset_Timings();
Tintora_Timings Tintora_Get_Timings();

int UpdateLibrary(const char* libraryId, const char* libraryName, int revision, Tintora_Progress progress, int base,
                  int span, bool json);
