#include "cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tintora_test {

std::string BinDir() {
  const char* b = std::getenv("TINTORA_BIN");
  return b ? b : TINTORA_BINARY_DIR "/bin";
}

void DocumentsTest::SetUp() {
  std::random_device rd;
  dir = std::filesystem::temp_directory_path() / ("tintora_cli_" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  if (install_) Install();
}

void DocumentsTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

Result DocumentsTest::T(std::vector<std::string> args, const std::string& input) {
  args.insert(args.begin(), {"--documents", dir.string()});
  return tintora_test::Run(args, input);
}

void DocumentsTest::Install() { ASSERT_EQ(T({"data-tree", "install"}).status, 0); }

std::filesystem::path DocumentsTest::Root() const { return dir / "Tintora" / "km_data_cms_pinetta_v010"; }

std::vector<double> Numbers(const std::string& line) {
  std::istringstream is(line);
  std::vector<double> v;
  for (double d; is >> d;) v.push_back(d);
  return v;
}

std::vector<std::vector<std::string>> SplitRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream is(out);
  for (std::string line; std::getline(is, line);) {
    std::vector<std::string> fields;
    std::istringstream ls(line);
    for (std::string f; std::getline(ls, f, '\t');) fields.push_back(f);
    rows.push_back(fields);
  }
  return rows;
}

Result Run(const std::vector<std::string>& args, const std::string& input, const std::string& program) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that exits early must not kill the test
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
  std::string exe = BinDir() + "/" + program;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result r;
  std::size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
  int open = 2;
  while (open > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP))) {
        char buf[65536];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        } else {
          (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = (fds[2].revents & POLLOUT) ? write(fds[2].fd, input.data() + written, input.size() - written) : -1;
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n <= 0 || written == input.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace tintora_test
