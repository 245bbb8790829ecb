/*
 * Reads account and library definitions from resource files into a Catalog and keeps that catalog
 * current. Load parses both files and fails on any error. Current compares each file's stat stamp
 * with the stored one and re-reads only the file that changed, into a copy of the catalog, keeping
 * the previous list when parsing fails. Both methods hold the same mutex, and callers receive a
 * shared_ptr to a const Catalog that a reload replaces rather than edits. Current dereferences
 * catalog_ once a stamp differs, so a successful Load must come first.
 */
#include "catalog.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "REUSE/names.h"
#include "platform/platform.h"
#include "resources.h"

namespace emulator {

namespace {

bool ParseInt(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // Only base-10 text with nothing after the number passes, so "12x" fails; the accepted range is
  // -2147483647 to 2147483647.
  if (*end != '\0' || v < -2147483647L || v > 2147483647L) return false;
  value = static_cast<int>(v);
  return true;
}

std::vector<std::string> SplitBlanks(const std::string& s) {
  std::vector<std::string> out;
  std::string word;
  // The appended space flushes the last word, so "alice  bob" yields {"alice", "bob"} and
  // all-blank text yields nothing.
  for (char c : s + " ") {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) out.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// The empty entry lets a fault item with an empty value count as known.
const char* const kFaults[] = {"", "drop", "truncate", "wrong-length", "500", "404", "delay"};
const char* const kAccountFaults[] = {"", "list-500", "list-malformed", "list-truncated", "list-slow",
                                      "details-malformed"};

}  // namespace

bool Library::VisibleTo(const std::string& user) const {
  if (everyone) return true;
  for (const auto& u : users)
    if (u == user) return true;
  return false;
}

const Account* Catalog::FindAccount(const std::string& name) const {
  for (const auto& a : accounts)
    if (a.name == name) return &a;
  return nullptr;
}

const Library* Catalog::FindLibrary(const std::string& id) const {
  for (const auto& l : libraries)
    if (l.id == id) return &l;
  return nullptr;
}

FileStamp StampOf(const std::string& path) {
  struct stat st{};
  FileStamp s;
  // A file that cannot be stat'ed returns the untouched default stamp, so its stamp stays the same
  // while it is absent.
  if (::stat(path.c_str(), &st) != 0) return s;
  // Nanosecond mtime plus size and inode make an edit within the same second, or a file replaced
  // by rename, show up as a change.
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = static_cast<std::int64_t>(st.st_size);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  return s;
}

CatalogSource::CatalogSource(std::string accountsFile, std::string librariesDir)
    : accountsFile_(std::move(accountsFile)),
      librariesDir_(std::move(librariesDir)),
      librariesFile_(platform::JoinPath(librariesDir_, "libraries.res")) {}

bool CatalogSource::ReadAccounts(std::vector<Account>& out, std::string& error) const {
  std::vector<ResTopic> topics;
  if (!ReadResourceTopics(accountsFile_, topics, error)) return false;
  for (const auto& t : topics) {
    // Topics not named "user ..." (in any case) are skipped; the name after the five-character
    // prefix is the account, e.g. "User alice" gives "alice".
    if (!km::StartsWithNoCase(t.name, "user ")) continue;
    Account a;
    a.name = t.name.substr(5);
    const std::string* digest = t.Find("digest");
    if (!digest || digest->empty()) {
      error = accountsFile_ + ": account \"" + a.name + "\" has no digest";
      return false;
    }
    a.digest = *digest;
    // The error item is optional; without it the account keeps its default error code.
    if (const std::string* e = t.Find("error"); e && !ParseInt(*e, a.error)) {
      error = accountsFile_ + ": account \"" + a.name + "\" has an invalid error code";
      return false;
    }
    if (const std::string* f = t.Find("fault")) {
      bool known = false;
      for (const char* k : kAccountFaults) known = known || *f == k;
      if (!known) {
        error = accountsFile_ + ": account \"" + a.name + "\" has an unknown fault \"" + *f + "\"";
        return false;
      }
      a.fault = *f;
    }
    out.push_back(std::move(a));
  }
  return true;
}

bool CatalogSource::ReadLibraries(std::vector<Library>& out, std::string& error) const {
  std::vector<ResTopic> topics;
  if (!ReadResourceTopics(librariesFile_, topics, error)) return false;
  for (const auto& t : topics) {
    if (!km::StartsWithNoCase(t.name, "library ")) continue;
    Library l;
    l.id = t.name.substr(8);
    // Sets the message and returns false, so each check can end with return bad(...).
    auto bad = [&](const std::string& what) {
      error = librariesFile_ + ": library " + l.id + ": " + what;
      return false;
    };
    const std::string* name = t.Find("name");
    const std::string* file = t.Find("file");
    if (!name || !file) return bad("needs the items name and file");
    l.name = *name;
    // The document must stand in the libraries folder itself.
    if (!platform::IsPlainFileName(*file))
      return bad("file must name a document in the libraries folder");
    l.file = platform::JoinPath(librariesDir_, *file);
    if (const std::string* s = t.Find("status"); s && !ParseInt(*s, l.status)) return bad("invalid status");
    if (const std::string* r = t.Find("revision"); r && !ParseInt(*r, l.revision)) return bad("invalid revision");
    if (const std::string* c = t.Find("created")) l.created = *c;
    if (const std::string* m = t.Find("modified")) l.modified = *m;
    // A users item limits the library to the listed names checked by VisibleTo; without it
    // everyone keeps its default.
    if (const std::string* u = t.Find("users")) {
      l.everyone = false;
      l.users = SplitBlanks(*u);
    }
    if (const std::string* f = t.Find("fault")) {
      bool known = false;
      for (const char* k : kFaults) known = known || *f == k;
      if (!known) return bad("unknown fault \"" + *f + "\"");
      l.fault = *f;
    }
    out.push_back(std::move(l));
  }
  return true;
}

bool CatalogSource::Load(std::string& error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stamps are taken before reading, so an edit made during the read gives a newer stamp and is
  // read again by Current.
  auto accounts = StampOf(accountsFile_);
  auto libraries = StampOf(librariesFile_);
  auto catalog = std::make_shared<Catalog>();
  // If either read fails, catalog_ and both stamps stay as they were, so a failed Load changes
  // nothing.
  if (!ReadAccounts(catalog->accounts, error) || !ReadLibraries(catalog->libraries, error)) return false;
  catalog_ = std::move(catalog);
  accountsStamp_ = accounts;
  librariesStamp_ = libraries;
  return true;
}

std::shared_ptr<const Catalog> CatalogSource::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  auto accounts = StampOf(accountsFile_);
  auto libraries = StampOf(librariesFile_);
  if (accounts == accountsStamp_ && libraries == librariesStamp_) return catalog_;
  // Copying the current catalog carries the unchanged list over, while callers still holding the
  // old pointer keep their own copy.
  auto catalog = std::make_shared<Catalog>(*catalog_);
  std::string error;
  if (!(accounts == accountsStamp_)) {
    std::vector<Account> fresh;
    if (ReadAccounts(fresh, error)) catalog->accounts = std::move(fresh);
    else std::fprintf(stderr, "tintora-emulator: keeping the previous accounts: %s\n", error.c_str());
  }
  if (!(libraries == librariesStamp_)) {
    std::vector<Library> fresh;
    if (ReadLibraries(fresh, error)) catalog->libraries = std::move(fresh);
    else std::fprintf(stderr, "tintora-emulator: keeping the previous libraries: %s\n", error.c_str());
  }
  // Stamps move on either way: a broken file is reported once, not per request.
  accountsStamp_ = accounts;
  librariesStamp_ = libraries;
  // Callers holding the previous catalog keep it alive through their shared_ptr until they release
  // it.
  catalog_ = std::move(catalog);
  return catalog_;
}

}  // namespace emulator
