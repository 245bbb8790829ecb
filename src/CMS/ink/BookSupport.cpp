// Shared pieces of the book implementations: positions, locks, crash-safe
// writes, value packing, and the in-memory scratch book.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "CMS/internal/ink/Books.h"
#include "REUSE/files.h"
#include "REUSE/message.h"
#include "REUSE/names.h"
#include "platform/platform.h"

// ---------------------------------------------------------------- packing

double RoundInkValue(double v) {
  // Non-finite values pass through. The rest are rounded to three decimals, and -0.0 becomes 0.0,
  // for example -0.0004 gives 0.
  if (!std::isfinite(v)) return v;
  double r = std::round(v * 1000.0) / 1000.0;  // std::round takes halves away from zero
  return r == 0.0 ? 0.0 : r;
}

// Each value adds two characters to out: the value times 1000, rounded and held to 0..2000, as low
// and high base-64 digits offset by 40. For example, 1.5 gives 1500, which is 28 + 64 * 23, so the
// bytes are 68 and 63. NaN packs as 0.
void PackInkValues(const double* v, std::size_t count, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * count);
  char* p = out.data() + start;
  for (std::size_t i = 0; i < count; ++i) {
    double scaled = std::isnan(v[i]) ? 0.0 : std::min(v[i] * 1000.0, 2000.0);
    scaled = std::max(scaled, 0.0);  // the code range holds 0..4095; negatives pack as 0
    // Halves away from zero, as std::lround, without its cost: for 0..2000
    // the difference to the integer part is exact.
    long n = static_cast<long>(scaled);
    // Rounds halves up.
    if (scaled - static_cast<double>(n) >= 0.5) ++n;
    *p++ = static_cast<char>(40 + n % 64);
    *p++ = static_cast<char>(40 + (n / 64) % 64);
  }
}

void PackInkValue(double v, std::string& out) {
  PackInkValues(&v, 1, out);
}

std::string PackInkValue(double v) {
  std::string s;
  PackInkValue(v, s);
  return s;
}

// Reverses PackInkValues: each byte pair is c1 + 64 * c2, over 1000, so 68 and 63 give 1.5. The
// decoder accepts codes up to 4095, and a bad pair stops it with values already resized.
bool UnpackInkValues(std::string_view packed, std::vector<double>& values, std::string* error) {
  if (packed.size() % 2 != 0) {
    if (error) *error = "packed values of odd length " + std::to_string(packed.size());
    return false;
  }
  values.resize(packed.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    int c1 = static_cast<unsigned char>(packed[2 * i]) - 40;
    int c2 = static_cast<unsigned char>(packed[2 * i + 1]) - 40;
    if (c1 < 0 || c1 > 63 || c2 < 0 || c2 > 63) {
      if (error) *error = "packed value outside the code range at offset " + std::to_string(2 * i);
      return false;
    }
    values[i] = (c1 + 64 * c2) / 1000.0;
  }
  return true;
}

// An empty path or a failed stat gives the default stamp. The modification time is counted in
// nanoseconds.
TBookFileStamp StampOfFile(const std::string& path) {
  TBookFileStamp s;
  struct stat st {};
  if (!path.empty() && stat(path.c_str(), &st) == 0) {
    s.ino = st.st_ino;
    s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.size = st.st_size;
  }
  return s;
}

// ---------------------------------------------------------------- slots

void TInkSlots::SetDimensions(int p, int r, int c) {
  // With the same rows and columns every ink keeps its index.
  if (r == rows && c == cols) {
    pages = p;
    return;
  }
  // A new row or column count changes every index, so each ink is put back at its old page, row
  // and column under the new layout. For example, with 2 rows, index 7 is page 1, row 0, col 1 for
  // 3 columns, and that position becomes index 9 for 4 columns.
  std::vector<std::pair<std::string, std::pair<TInkPos, TInk>>> keep;
  for (auto& [idx, e] : byIndex_) keep.push_back({e.first, {PosOf(idx), e.second}});
  pages = p;
  rows = r;
  cols = c;
  byIndex_.clear();
  byKey_.clear();
  for (auto& [key, pe] : keep) Put(key, pe.first, pe.second);
}

bool TInkSlots::Inside(TInkPos p) const {
  return p.page >= 0 && p.page < pages && p.row >= 0 && p.row < rows && p.col >= 0 && p.col < cols;
}

// Numbered by page, then row, then column, in 64 bits, so large books do not overflow int.
std::int64_t TInkSlots::Index(TInkPos p) const {
  return (static_cast<std::int64_t>(p.page) * rows + p.row) * cols + p.col;
}

// The inverse of Index; rows and cols must not be zero.
TInkPos TInkSlots::PosOf(std::int64_t i) const {
  TInkPos p;
  p.col = static_cast<int>(i % cols);
  p.row = static_cast<int>((i / cols) % rows);
  p.page = static_cast<int>(i / (static_cast<std::int64_t>(cols) * rows));
  return p;
}

// Returns the slot after the highest used index, not the first gap. It fails past the capacity,
// for example when index 11 is used in 2 pages of 2 by 3.
bool TInkSlots::FreeAtEnd(TInkPos& out) const {
  std::int64_t next = byIndex_.empty() ? 0 : byIndex_.rbegin()->first + 1;
  if (next >= static_cast<std::int64_t>(pages) * rows * cols) return false;
  out = PosOf(next);
  return true;
}

const TInk* TInkSlots::At(TInkPos p, std::string* key) const {
  if (!Inside(p)) return nullptr;
  auto it = byIndex_.find(Index(p));
  if (it == byIndex_.end()) return nullptr;
  if (key) *key = it->second.first;
  return &it->second.second;
}

// The name is lower-cased, but Put stores keys as given, so callers must pass lower-case keys for
// Find and Erase to match.
const TInk* TInkSlots::Find(std::string_view name, TInkPos* pos) const {
  auto it = byKey_.find(km::ToLowerAscii(name));
  if (it == byKey_.end()) return nullptr;
  if (pos) *pos = PosOf(it->second);
  return &byIndex_.at(it->second).second;
}

// Removes this key from any other slot, then drops the key of an ink it overwrites, so that
// byIndex_ and byKey_ keep naming each other.
void TInkSlots::Put(const std::string& key, TInkPos p, const TInk& ink) {
  Erase(key);
  std::int64_t i = Index(p);
  auto old = byIndex_.find(i);
  if (old != byIndex_.end()) byKey_.erase(old->second.first);
  byIndex_[i] = {key, ink};
  byKey_[key] = i;
}

bool TInkSlots::Erase(std::string_view name) {
  auto it = byKey_.find(km::ToLowerAscii(name));
  if (it == byKey_.end()) return false;
  byIndex_.erase(it->second);
  byKey_.erase(it);
  return true;
}

void TInkSlots::Clear() {
  byIndex_.clear();
  byKey_.clear();
}

std::vector<std::pair<TInkPos, TInk>> TInkSlots::List() const {
  std::vector<std::pair<TInkPos, TInk>> out;
  out.reserve(byIndex_.size());
  for (const auto& [i, e] : byIndex_) out.emplace_back(PosOf(i), e.second);
  return out;
}

// ---------------------------------------------------------------- locks

std::string ThisHost() {
  // The zeroed buffer and the size minus one keep a truncated name terminated. A failure gives
  // "?".
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "?";
  return buf;
}

bool IsTemporaryBookName(std::string_view name) { return km::StartsWithNoCase(name, "_tmp"); }

// Tells only for processes on this host. Signal 0 only checks that the pid exists. ESRCH means
// there is no such process, while EPERM (alive, owned by another user) counts as running.
bool ProcessEnded(long pid, const std::string& host) {
  return pid > 0 && host == ThisHost() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

namespace {

// The setting is in milliseconds, 0..600000. Trailing text or a value out of range gives 5000, for
// example "250" gives 250 but "250ms" gives 5000.
int LockTimeoutMs() {
  auto s = platform::GetSetting("TINTORA_LOCK_TIMEOUT_MS");
  if (!s) return 5000;
  char* end = nullptr;
  long v = std::strtol(s->c_str(), &end, 10);
  return (*end == '\0' && v >= 0 && v <= 600000) ? static_cast<int>(v) : 5000;
}

struct Owner {
  long pid = 0;
  std::string host;
};

// Parses the record "pid N host H". A pid with no host is still read, and an unreadable record
// gives pid 0.
Owner ReadOwner(int fd) {
  char buf[512] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  Owner o;
  if (n > 0) {
    char host[300] = {};
    if (std::sscanf(buf, "pid %ld host %299s", &o.pid, host) >= 1) o.host = host;
  }
  return o;
}

}  // namespace

// Drops any lock held now and makes the folder. It then retries every 5 ms, until the deadline, a
// non-blocking exclusive flock on the file. The error names the holder.
bool TBookLock::Acquire(const std::string& path, std::string* error) {
  Release();
  if (auto slash = path.rfind('/'); slash != std::string::npos) platform::MakeDirectories(path.substr(0, slash));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LockTimeoutMs());
  for (;;) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (error) *error = km::Format("lock file %s cannot be opened: %s", path.c_str(), std::strerror(errno));
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The file may have been removed by the holder we waited for: lock the one on disk.
      struct stat a {}, b {};
      // Release unlinks before unlocking, so a waiter can lock a file already removed. When the
      // inode on disk differs, it starts over.
      if (fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) {
        Owner prev = ReadOwner(fd);
        if (prev.pid != 0 && prev.pid != getpid())
          KM_INFO("taking over the lock %s left by process %ld", path.c_str(), prev.pid);
        std::string me = km::Format("pid %ld host %s\n", static_cast<long>(getpid()), ThisHost().c_str());
        // Written over the old record, then cut to length: a truncation to
        // zero would make some file systems write the file out on close,
        // which for a lock taken per ink costs more than the ink itself.
        if (pwrite(fd, me.data(), me.size(), 0) != static_cast<ssize_t>(me.size()) ||
            ftruncate(fd, static_cast<off_t>(me.size())) != 0) {
          // The owner record is informative; the kernel lock is what excludes others.
        }
        // The kernel lock lasts while fd_ stays open.
        fd_ = fd;
        path_ = path;
        return true;
      }
      close(fd);
      continue;
    }
    Owner holder = ReadOwner(fd);
    close(fd);
    if (std::chrono::steady_clock::now() >= deadline) {
      if (error)
        *error = km::Format("%s is locked by process %ld on %s", path.c_str(), holder.pid,
                            holder.host.empty() ? "?" : holder.host.c_str());
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TBookLock::Release() {
  if (fd_ < 0) return;
  // Removing the file first keeps later openers off the locked inode.
  unlink(path_.c_str());  // waiters re-check the inode, so removing before unlocking is safe
  flock(fd_, LOCK_UN);
  close(fd_);
  fd_ = -1;
  path_.clear();
}

// ---------------------------------------------------------------- writes

namespace {

// A path with no slash gives ".".
std::string Folder(const std::string& path) {
  auto s = path.rfind('/');
  return s == std::string::npos ? std::string(".") : path.substr(0, s);
}

// Syncing the folder makes renames and removals in it durable. If the folder cannot be opened,
// this does nothing.
void SyncFolder(const std::string& path) {
  int fd = open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Writes `content` to `path` and flushes it to disk.
bool WriteDurably(const std::string& path, const std::string& content, std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = km::Format("%s %s: %s", what, path.c_str(), std::strerror(errno));
    // A failure after creation removes the partial file.
    unlink(path.c_str());
    return false;
  };
  if (!platform::MakeDirectories(Folder(path))) {
    if (error) *error = "folder of " + path + " cannot be made";
    return false;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create");
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure.
    if (n <= 0) {
      close(fd);
      return fail("cannot write");
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) {
    close(fd);
    return fail("cannot flush");
  }
  if (close(fd) != 0) return fail("cannot close");
  return true;
}

// Puts a written `tmp` in place of `target`, keeping the previous version as
// `bck` (when named) by a second name, so that the target exists at every moment.
bool Install(const TStagedFile& f, std::string* error) {
  // The backup is a hard link, so the target keeps its name throughout. If link fails, the old
  // content is copied instead.
  if (!f.bck.empty() && Exists(f.target)) {
    unlink(f.bck.c_str());
    if (link(f.target.c_str(), f.bck.c_str()) != 0) {
      auto old = km::ReadFile(f.target);
      if (old) km::WriteFileAtomically(f.bck, *old);
    }
  }
  // rename replaces the target in one step.
  if (rename(f.tmp.c_str(), f.target.c_str()) != 0) {
    if (error) *error = km::Format("cannot rename %s: %s", f.tmp.c_str(), std::strerror(errno));
    return false;
  }
  SyncFolder(f.target);
  return true;
}

}  // namespace

bool WriteWithBackup(const std::string& target, const std::string& tmp, const std::string& bck,
                     const std::string& content, std::string* error) {
  if (!WriteDurably(tmp, content, error)) return false;
  if (Install({target, tmp, bck, {}}, error)) return true;
  // WriteDurably has already removed tmp on its own failures; this covers a failed install.
  unlink(tmp.c_str());
  return false;
}

// Without the mark nothing is pending. Otherwise it installs every tmp that still exists
// (installed ones are gone), removes the listed files, and then deletes the mark and syncs the
// folder. It can therefore run again after a crash at any point.
bool FinishTogether(const std::string& commit, const std::vector<TStagedFile>& files, std::string* error) {
  if (!Exists(commit)) return true;
  for (const auto& f : files)
    if (Exists(f.tmp) && !Install(f, error)) return false;
  // The mark lists the files that the change removes, one per line.
  if (auto text = km::ReadFile(commit)) {
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      std::string path = text->substr(at, end - at);
      bool written = std::any_of(files.begin(), files.end(), [&](const TStagedFile& f) { return f.target == path; });
      // Only a file beside the mark: a mark names no file elsewhere.
      bool beside = Folder(path) == Folder(commit) && path.find("/..") == std::string::npos;
      // Skips empty lines, files that are also being written, and paths outside the mark's folder
      // or containing "/..".
      if (!path.empty() && !written && beside) unlink(path.c_str());
      at = end + 1;
    }
  }
  unlink(commit.c_str());
  SyncFolder(commit);
  return true;
}

bool WriteTogether(const std::string& commit, const std::vector<TStagedFile>& files, std::string* error,
                   const std::vector<std::string>& removed) {
  // An earlier change cut short after its mark is completed first.
  if (!FinishTogether(commit, files, error)) return false;
  // A failed write removes every tmp, which leaves the old files as they were.
  for (const auto& f : files)
    if (!WriteDurably(f.tmp, f.content, error)) {
      for (const auto& g : files) unlink(g.tmp.c_str());
      return false;
    }
  std::string gone;
  for (const auto& r : removed) gone += r + "\n";
  // The mark makes the change: from here on it is completed, if need be by the next reader.
  if (!WriteDurably(commit, gone, error)) {
    for (const auto& g : files) unlink(g.tmp.c_str());
    return false;
  }
  SyncFolder(commit);
  // A crash before the mark keeps the old state, and one after it is completed by the next
  // FinishTogether.
  return FinishTogether(commit, files, error);
}

// ---------------------------------------------------------------- scratch book

int TInkBookScratch::SetDimensions(int p, int r, int c) {
  // Every dimension must be at least 1.
  if (p < 1 || r < 1 || c < 1) return -1;
  slots_.SetDimensions(p, r, c);
  return 0;
}

// Empty inks are refused, and so is an existing name without replace. The old entry goes first, so
// a replace can also move the ink. An automatic position adds one page when the book is full.
int TInkBookScratch::AddInk(const TInk& ink, TInkPos pos, std::string_view inkName, bool replace) {
  if (!ink) return -1;
  std::string key = km::ToLowerAscii(inkName);
  if (byName_.count(key) && !replace) return -1;
  RemoveInk(key);
  if (pos.IsAuto() && !slots_.FreeAtEnd(pos)) {
    slots_.SetDimensions(slots_.pages + 1, slots_.rows, slots_.cols);
    if (!slots_.FreeAtEnd(pos)) return -1;
  }
  // An explicit position must lie inside the book and be free.
  if (!slots_.Inside(pos) || slots_.At(pos)) return -1;
  slots_.Put(key, pos, ink);
  byName_[key] = ink;
  // counter_ counts successful adds.
  ++counter_;
  return 0;
}

int TInkBookScratch::RemoveInk(std::string_view inkName) {
  std::string key = km::ToLowerAscii(inkName);
  auto it = byName_.find(key);
  if (it == byName_.end()) return -1;
  TInk a = std::move(it->second);
  byName_.erase(it);
  slots_.Erase(key);
  return 0;
}

// A missing name gives an empty TInk.
TInk TInkBookScratch::FindInk(std::string_view inkName, TInkPos* pos) const {
  const TInk* i = slots_.Find(inkName, pos);
  return i ? *i : TInk();
}

TInk TInkBookScratch::GetInk(TInkPos pos) const {
  const TInk* i = slots_.At(pos);
  return i ? *i : TInk();
}

// Unlike AddInk, this never adds a page.
bool TInkBookScratch::GetFreePositionAtEnd(TInkPos& pos) const { return slots_.FreeAtEnd(pos); }
