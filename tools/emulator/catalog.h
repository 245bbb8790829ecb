// What the emulator serves: the accounts and the libraries, read from their
// resource files and read again whenever a file changes on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace emulator {

struct Account {
  std::string name;
  std::string digest;  // Base64 of the MD5 of the password
  int error = 0;       // 0, or the service error code the account answers with
  // Spoils the account's REST replies: "", "list-500", "list-malformed",
  // "list-truncated", "list-slow", "details-malformed".
  std::string fault;
};

struct Library {
  std::string id;
  std::string name;
  int status = 1;
  int revision = 0;
  std::string created;
  std::string modified;
  std::string file;  // full path of the CxF3 document
  bool everyone = true;
  std::vector<std::string> users;
  std::string fault;  // "", "drop", "truncate", "wrong-length", "500", "404", "delay"
  bool VisibleTo(const std::string& user) const;
};

struct Catalog {
  std::vector<Account> accounts;
  std::vector<Library> libraries;
  const Account* FindAccount(const std::string& name) const;
  const Library* FindLibrary(const std::string& id) const;
};

// A resource file watched for changes (modification time, size, inode).
struct FileStamp {
  std::int64_t mtimeNs = -1;
  std::int64_t size = -1;
  std::uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

class CatalogSource {
 public:
  CatalogSource(std::string accountsFile, std::string librariesDir);
  // Loads both files; false with `error` when either cannot be used.
  bool Load(std::string& error);
  // The current catalog, re-read first when a file changed. A file that no
  // longer reads keeps its last good content (and says so on standard error).
  std::shared_ptr<const Catalog> Current();

 private:
  bool ReadAccounts(std::vector<Account>& out, std::string& error) const;
  bool ReadLibraries(std::vector<Library>& out, std::string& error) const;

  std::string accountsFile_;
  std::string librariesDir_;
  std::string librariesFile_;
  std::mutex mutex_;
  FileStamp accountsStamp_;
  FileStamp librariesStamp_;
  std::shared_ptr<const Catalog> catalog_;
};

}  // namespace emulator
