// The library cache file: which service libraries are local at which
// revision, and the last user. Rewritten whole through a temporary file.
#include <filesystem>

#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "REUSE/rdb.h"
#include "service/internal/state.h"

using Tintora::detail::Log;
using Tintora::detail::State;

namespace {

namespace rdb = km::rdb;

// Contents of a new cache file: a General topic with no items. Cache_Read_Cachefile accepts that
// topic without reporting a missing userid.
const std::string kPlaceholder = "[general]\n";

// Returns the first item of entry kind with this name and skips items of any other kind. Null when
// there is none, so callers test the result before reading Value().
const rdb::Item* Field(const rdb::Topic& topic, std::string_view name) {
  for (const rdb::Item& item : topic.Items())
    if (item.Kind() == rdb::kItemEntry && item.Name() == name) return &item;
  return nullptr;
}

// Names come from the service and may hold anything: values are written so
// that they read back exactly (quoted where needed), and a value the file
// cannot hold is a failed write, never a silently cut one.
// The topic of a library: only tells the topics apart (the identifier is its
// item), so every byte a topic name cannot hold is escaped.
std::string TopicOf(const std::string& id) {
  std::string topic = "library ";
  for (char ch : id) {
    auto c = static_cast<unsigned char>(ch);
    // Bytes up to and including space, DEL, '[', ']', '#', ';' and '%' itself are written as %xx
    // in lowercase hex, and all other bytes pass unchanged. Escaping '%' keeps distinct ids apart:
    // id "a b" becomes "library a%20b" and id "%20" becomes "library %2520".
    if (c <= 0x20 || c == 0x7f || c == '%' || c == '[' || c == ']' || c == '#' || c == ';')
      topic += km::Format("%%%02x", c);
    else
      topic += ch;
  }
  return topic;
}

// Encodes the text with rdb::EncodeText. When the encoded value is longer than rdb::kMaxValue it
// returns null instead of adding the value, and every caller treats null as a failed write of the
// whole file.
rdb::Item* AddText(rdb::Database& db, rdb::Topic* topic, const char* field, const std::string& text) {
  std::string value = rdb::EncodeText(text);
  if (value.size() > rdb::kMaxValue) return nullptr;
  return db.AddItem(topic, field, value);
}

// Writes the placeholder when the file is missing, after trying to create the parent folders. An
// error from exists() counts as missing. A failure of create_directories is not checked here; it
// shows up as a failed atomic write.
bool EnsureFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return true;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return km::WriteFileAtomically(path, kPlaceholder);
}

}  // namespace

// Empty for a null context, which every caller reports as a failure. Otherwise it is the context's
// 'w' path for tintora/TintoraCache.res.
std::string Cache_Path(const TIDB_Context& ctx) {
  if (!ctx) return {};
  return ctx->GetPath('w', "tintora", "TintoraCache", "res", false);
}

int Cache_Read_Cachefile(const TIDB_Context& ctx, std::string& user, std::vector<std::string>& names,
                         std::vector<std::string>& ids, std::vector<int>& versions) {
  try {
    Log(3, "CF - Cache_Read_Cachefile()");
    std::string path = Cache_Path(ctx);
    if (path.empty()) {
      KM_ERROR("Unable to get cache file path for TintoraCache");
      return -1;
    }
    // Creating the file before reading means a library with no cache yet reads as an empty user
    // and no libraries, not as an error.
    if (!EnsureFile(path)) {
      KM_ERROR("Unable to open file %s", path.c_str());
      return -1;
    }
    auto text = km::ReadFile(path);
    if (!text) {
      KM_ERROR("File %s could not be read", path.c_str());
      return -1;
    }
    rdb::Database db = rdb::Database::Open();
    // Any answer from OpenMemory other than 1 counts as a file that could not be parsed.
    if (!db || db.OpenMemory(*text) != 1) {
      KM_ERROR("File %s could not be read", path.c_str());
      return -1;
    }
    // The outputs are cleared only after the file has parsed. An earlier failure leaves the
    // caller's user and vectors as they were.
    user.clear();
    names.clear();
    ids.clear();
    versions.clear();
    // Non-internal topics are matched by name without regard to case. Topics that are neither
    // General nor "library ..." are ignored. The library's identifier comes from its libraryId
    // item, not from the topic name.
    for (rdb::Topic* t = db.FirstTopic(1); t; t = db.NextTopic(1)) {
      if (t->IsInternal()) continue;
      if (km::EqualsNoCase(t->Name(), "General")) {
        if (const rdb::Item* u = Field(*t, "userid"))
          user = rdb::DecodeText(u->Value());
        else if (t->ItemCount() > 0)  // the placeholder's empty topic is not a fault
          KM_ERROR("Unable to get field \"userid\"");
      } else if (km::StartsWithNoCase(t->Name(), "library ")) {
        // The lookups are chained so the error names the first field missing. A library topic
        // lacking any of the three is skipped, and the remaining topics are still read.
        const rdb::Item* id = Field(*t, "libraryId");
        const rdb::Item* name = id ? Field(*t, "libraryName") : nullptr;
        const rdb::Item* version = name ? Field(*t, "Version") : nullptr;
        if (!id || !name || !version) {
          KM_ERROR("Unable to get field \"%s\"", !id ? "libraryId" : !name ? "libraryName" : "Version");
          continue;
        }
        // The three vectors stay parallel: each accepted topic adds one entry to each, in file
        // order.
        names.push_back(rdb::DecodeText(name->Value()));
        ids.push_back(rdb::DecodeText(id->Value()));
        // strtol reads the leading digits and stops at the first other character, so "12x" gives
        // 12 and a non-numeric value gives 0.
        versions.push_back(static_cast<int>(std::strtol(version->Value().c_str(), nullptr, 10)));
      }
    }
    Log(3, "CF - ...user %s, %d libraries", user.c_str(), static_cast<int>(names.size()));
    return 0;
  } catch (...) {
    KM_ERROR("Unable to allocate memory");
    return -1;
  }
}

int Cache_Write_Cachefile(const TIDB_Context& ctx, const std::string& user, const std::vector<std::string>& names,
                          const std::vector<std::string>& ids, const std::vector<int>& versions) {
  const char* const fn = "Cache_Write_Cachefile";
  try {
    Log(3, "CF - Cache_Write_Cachefile(%s, %d libraries)", user.c_str(), static_cast<int>(ids.size()));
    std::string path = Cache_Path(ctx);
    if (path.empty()) {
      KM_ERROR("Error in %s : Could not get path of cache file\n", fn);
      return -1;
    }
    // The vectors must be parallel. Different lengths are refused before anything is built.
    if (names.size() != ids.size() || versions.size() != ids.size()) {
      KM_ERROR("Error in %s : Resource file %s could not be created\n", fn, path.c_str());
      return -1;
    }
    // Built in memory and written whole: a failure leaves the old file.
    rdb::Database db = rdb::Database::Open();
    if (!db || db.CreateMemoryFile() != 1) {
      KM_ERROR("Error in %s : Resource file %s could not be created\n", fn, path.c_str());
      return -1;
    }
    // General is written first and always holds a userid item, even when the user is empty.
    rdb::Topic* general = db.AddTopic(1, "General");
    if (!general) {
      KM_ERROR("%s : Unable to add topic 'General' to file %s", fn, path.c_str());
      return -1;
    }
    if (!AddText(db, general, "userid", user)) {
      KM_ERROR("%s : Unable to add field 'userid' .File %s", fn, path.c_str());
      return -1;
    }
    // Any failed add returns -1 before anything reaches the disk, so the existing file stays as it
    // was.
    for (std::size_t i = 0; i < ids.size(); ++i) {
      std::string topicName = TopicOf(ids[i]);
      rdb::Topic* t = db.AddTopic(1, topicName);
      if (!t) {
        KM_ERROR("%s : Unable to add topic %s to file %s", fn, topicName.c_str(), path.c_str());
        return -1;
      }
      if (!AddText(db, t, "libraryId", ids[i])) {
        KM_ERROR("%s : Unable to add field 'libraryId' .File %s", fn, path.c_str());
        return -1;
      }
      if (!AddText(db, t, "libraryName", names[i])) {
        KM_ERROR("%s : Unable to add field 'libraryName' .File %s", fn, path.c_str());
        return -1;
      }
      // Version is written as plain decimal without EncodeText, which matches the strtol read.
      if (!db.AddItem(t, "Version", std::to_string(versions[i]))) {
        KM_ERROR("%s : Unable to add field 'Version' .File %s", fn, path.c_str());
        return -1;
      }
    }
    auto text = db.FileText(1);
    std::error_code ec;
    // Folders are created here because this path does not go through EnsureFile. An error here is
    // ignored and surfaces as a failed write.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string why;
    if (!text || !km::WriteFileAtomically(path, *text, &why)) {
      KM_ERROR("Error in %s : Resource file %s could not be created\n", fn, path.c_str());
      return -1;
    }
    return 0;
  } catch (...) {
    KM_ERROR("Error in %s : Resource file could not be created\n", fn);
    return -1;
  }
}

// Reads the whole cache file of the service's current context and keeps only the user. With no
// context set, the path is empty and the call returns -1.
int Cache_Get_LastUsed_UserId(std::string& user) {
  Log(3, "CF - Cache_Get_LastUsed_UserId()");
  std::vector<std::string> names, ids;
  std::vector<int> versions;
  if (Cache_Read_Cachefile(State().ctx, user, names, ids, versions) != 0) {
    KM_ERROR("Error when reading Tintora Cache file");
    return -1;
  }
  Log(3, "CF - ...%s", user.c_str());
  return 0;
}

// Reads the file back and rewrites it with the new user and the same library entries, so the
// library list survives. When the read fails, nothing is written.
int Cache_Set_LastUsed_UserId(const std::string& user) {
  Log(3, "CF - Cache_Set_LastUsed_UserId(%s)", user.c_str());
  std::string old;
  std::vector<std::string> names, ids;
  std::vector<int> versions;
  if (Cache_Read_Cachefile(State().ctx, old, names, ids, versions) != 0) {
    KM_ERROR("Error when reading Tintora Cache file");
    return -1;
  }
  if (Cache_Write_Cachefile(State().ctx, user, names, ids, versions) != 0) {
    KM_ERROR("Error when writing Tintora Cache file");
    return -1;
  }
  return 0;
}

// The same read with an explicit context; the user is read and dropped.
int Cache_Get_Libraries(const TIDB_Context& ctx, std::vector<std::string>& names, std::vector<std::string>& ids,
                        std::vector<int>& versions) {
  std::string user;
  if (Cache_Read_Cachefile(ctx, user, names, ids, versions) != 0) {
    KM_ERROR("Error when reading Tintora Cache file");
    return -1;
  }
  return 0;
}
