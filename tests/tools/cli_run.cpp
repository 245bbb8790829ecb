/*
 * Helpers for tests that run the built tintora program. Run forks the binary from BinDir with
 * piped standard input, output and error, and returns the exit status and both outputs.
 * DocumentsTest gives each test a fresh temporary folder that T passes to tintora as --documents;
 * SetUp must run before T or Root are useful. SplitRows, NumberRows and Numbers parse command
 * output, and DeltaE00 compares Lab results.
 */
#include "cli_run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tintora_test {

// TINTORA_BIN in the environment overrides the build's own bin folder.
std::string BinDir() {
  const char* b = std::getenv("TINTORA_BIN");
  return b ? b : TINTORA_BINARY_DIR "/bin";
}

void DocumentsTest::SetUp() {
  std::random_device rd;
  // Two random_device draws name the folder, so concurrent test processes do not share one.
  dir = std::filesystem::temp_directory_path() / ("tintora_cli_" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  if (install_) Install();
}

void DocumentsTest::TearDown() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of TearDown.
  std::filesystem::remove_all(dir, ec);
}

Result DocumentsTest::T(std::vector<std::string> args, const std::string& input) {
  // The folder goes before the caller's arguments, so {"color","illuminants"} runs as: tintora
  // --documents <dir> color illuminants.
  args.insert(args.begin(), {"--documents", dir.string()});
  return tintora_test::Run(args, input);
}

void DocumentsTest::Install() { ASSERT_EQ(T({"data-tree", "install"}).status, 0); }

std::filesystem::path DocumentsTest::Root() const { return dir / "Tintora" / "km_data_cms_pinetta_v010"; }

std::vector<double> Numbers(const std::string& line) {
  std::istringstream is(line);
  std::vector<double> v;
  // Reading stops at the first token that is not a number: "1.5 2 abc 3" gives {1.5, 2}.
  for (double d; is >> d;) v.push_back(d);
  return v;
}

std::vector<std::vector<double>> NumberRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> v;
    for (double d; ls >> d;) v.push_back(d);
    // eof() is true only if the whole line was read as numbers, so "1 2 x" and empty lines are
    // skipped.
    if (!v.empty() && ls.eof()) rows.push_back(v);
  }
  return rows;
}

// CIEDE2000 with unit weighting factors, where each argument points to L, a, b. The factor g
// stretches a* more when the mean chroma is low, and a hue is taken as 0 when its chroma is 0.
double DeltaE00(const double* l1, const double* l2) {
  const double kPi = 3.14159265358979323846;
  auto rad = [&](double d) { return d * kPi / 180.0; };
  const double c1 = std::hypot(l1[1], l1[2]), c2 = std::hypot(l2[1], l2[2]), cm = (c1 + c2) / 2;
  const double g = 0.5 * (1 - std::sqrt(std::pow(cm, 7) / (std::pow(cm, 7) + std::pow(25.0, 7))));
  const double a1 = (1 + g) * l1[1], a2 = (1 + g) * l2[1];
  const double cp1 = std::hypot(a1, l1[2]), cp2 = std::hypot(a2, l2[2]);
  auto hue = [&](double b, double a) {
    double h = std::atan2(b, a) * 180 / kPi;
    return h < 0 ? h + 360 : h;
  };
  const double h1 = cp1 == 0 ? 0 : hue(l1[2], a1), h2 = cp2 == 0 ? 0 : hue(l2[2], a2);
  const double dL = l2[0] - l1[0], dC = cp2 - cp1;
  double dh = h2 - h1;
  // The hue difference is wrapped into [-180, 180]: h1=350 and h2=10 give dh=20, not -340.
  if (cp1 * cp2 == 0) dh = 0;
  else if (dh > 180) dh -= 360;
  else if (dh < -180) dh += 360;
  const double dH = 2 * std::sqrt(cp1 * cp2) * std::sin(rad(dh / 2));
  const double lm = (l1[0] + l2[0]) / 2, cpm = (cp1 + cp2) / 2;
  double hm = h1 + h2;
  // When the hues lie more than 180 apart, the mean is shifted by 180; for 350 and 10, hm=360
  // wraps to 0 and halves to 0. If either chroma is 0, hm stays the plain sum.
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) > 180) hm = hm < 360 ? hm + 360 : hm - 360;
    hm /= 2;
  }
  const double t = 1 - 0.17 * std::cos(rad(hm - 30)) + 0.24 * std::cos(rad(2 * hm)) + 0.32 * std::cos(rad(3 * hm + 6)) -
                   0.20 * std::cos(rad(4 * hm - 63));
  const double sl = 1 + 0.015 * (lm - 50) * (lm - 50) / std::sqrt(20 + (lm - 50) * (lm - 50));
  const double sc = 1 + 0.045 * cpm, sh = 1 + 0.015 * cpm * t;
  const double rt = -2 * std::sqrt(std::pow(cpm, 7) / (std::pow(cpm, 7) + std::pow(25.0, 7))) *
                    std::sin(rad(60 * std::exp(-std::pow((hm - 275) / 25, 2))));
  return std::sqrt(std::pow(dL / sl, 2) + std::pow(dC / sc, 2) + std::pow(dH / sh, 2) + rt * (dC / sc) * (dH / sh));
}

// Every line yields a row, even an empty one. A trailing tab adds no empty field, so "a\tb\t"
// gives {a, b}.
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
  // The child closes all six original descriptors after dup2. Otherwise a stray copy of a pipe end
  // would keep stdin or the outputs from ever reaching end-of-file. If execv fails, the child
  // exits with status 127.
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
  // The parent must drop the write ends of out and err, or its reads would never see end-of-file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result r;
  std::size_t written = 0;
  // With no input, stdin is closed at once so the child reads end-of-file. Setting the fd to -1
  // makes poll ignore that entry.
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  // Writing input and draining both outputs in one poll loop prevents a deadlock where the child
  // blocks on a full output pipe while the parent blocks writing. `open` counts how many of out
  // and err are still open.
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
      // On a hangup or error without POLLOUT, the child has closed its stdin, so our end is closed
      // and the rest of the input is dropped.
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
  // A signalled child is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

}  // namespace tintora_test
