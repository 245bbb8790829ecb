/*
 * Whole-file reads and crash-safe replacement of a file through a temporary file beside it.
 * WriteFileAtomically first clears temporaries left by dead processes, then writes "PATH.tmpPID",
 * syncs and closes it, renames it over the target and syncs the containing folder. A failing step
 * removes the temporary and reports through the optional error string.
 */
#include "REUSE/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace km {

namespace {

// Sits between the target's name and the writer's process id; RemoveStaleTemporaries matches on
// the same mark.
constexpr std::string_view kTempMark = ".tmp";

// A path without a slash lives in the current folder, and "/x" in the root: "/x" gives "/",
// "a/b/c" gives "a/b".
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The folder's entry for a renamed file reaches the disk only with the folder.
bool SyncFolder(const std::string& path) {
  int fd = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  ::close(fd);
  return ok;
}

// Only ESRCH proves the process is gone; a process that exists but cannot be signalled (EPERM)
// keeps its file.
bool ProcessGone(long pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

void RemoveStaleTemporaries(const std::string& path) {
  const std::string folder = FolderOf(path);
  const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  const std::string prefix = base + std::string(kTempMark);
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    std::string digits(name.substr(prefix.size()));
    // At most nine digits, so strtol cannot overflow; names with anything but digits after the
    // mark are left alone.
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    // Names are collected first and removed after closedir, so the folder is not changed while
    // readdir walks it.
    if (ProcessGone(std::strtol(digits.c_str(), nullptr, 10))) stale.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : stale) ::unlink((folder + "/" + name).c_str());
}

std::optional<std::string> ReadFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) return std::nullopt;
  return out;
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
  auto fail = [&](const std::string& what, const std::string& tmp) {
    // The message is built before unlink, which could change errno.
    if (error) *error = what + ": " + std::strerror(errno);
    if (!tmp.empty()) ::unlink(tmp.c_str());
    return false;
  };
  RemoveStaleTemporaries(path);
  std::string tmp = path + std::string(kTempMark) + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create " + tmp, {});
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return fail("cannot write " + tmp, tmp);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return fail("cannot sync " + tmp, tmp);
  }
  if (::close(fd) != 0) return fail("cannot close " + tmp, tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot rename " + tmp + " to " + path, tmp);
  // The rename already happened, so there is no temporary to remove; the new content is in place
  // but the folder entry may not be on disk.
  if (!SyncFolder(path)) return fail("cannot sync the folder of " + path, {});
  return true;
}

}  // namespace km
