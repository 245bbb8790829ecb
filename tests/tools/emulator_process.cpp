/*
 * Starts the tintora-emulator binary from BinDir() as a child process and captures its stdout and
 * stderr through pipes. It waits up to 30 seconds for the first line, "listening on ADDR:PORT", to
 * learn the address and port. Errors() drains what the child wrote to stderr into errors_, and
 * Stop() calls it once the child is gone. The destructor calls Stop(), so the child is reaped even
 * if a test never stops it.
 */
#include "emulator_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "cli_run.h"

namespace tintora_test {

EmulatorProcess::EmulatorProcess(const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) || pipe(err)) return;
  std::string exe = BinDir() + "/tintora-emulator";
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, the write ends become stdout and stderr; the original descriptors are then
    // closed because the copies at 1 and 2 remain.
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails, and 127 then becomes the exit status.
    _exit(127);
  }
  // The parent closes its write ends so that reads see end of file once the child exits.
  close(out[1]);
  close(err[1]);
  out_ = out[0];
  err_ = err[0];
  // A non-blocking stderr lets Errors() read until the pipe is empty without waiting on the child.
  fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
  // Read the first line: "listening on ADDR:PORT".
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (banner_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    // Polls every 200 ms so the deadline is still checked while the child is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) break;
    banner_.append(buf, static_cast<std::size_t>(n));
  }
  const std::string prefix = "listening on ";
  std::size_t nl = banner_.find('\n');
  if (banner_.rfind(prefix, 0) == 0 && nl != std::string::npos) {
    address_ = banner_.substr(prefix.size(), nl - prefix.size());
    // The port is the text after the last colon, so "ADDR:5000" gives 5000.
    port_ = std::atoi(address_.substr(address_.rfind(':') + 1).c_str());
  }
}

std::string EmulatorProcess::Errors() {
  char buf[4096];
  ssize_t n;
  while (err_ >= 0 && (n = read(err_, buf, sizeof buf)) > 0) errors_.append(buf, static_cast<std::size_t>(n));
  return errors_;
}

int EmulatorProcess::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int st = 0;
    // An emulator that ignores the signal must not hang the test.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        break;
      }
      usleep(10000);
    }
    // Holds the exit code for a normal exit, otherwise 128 plus the signal number; a SIGKILL after
    // the 20 s deadline yields 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // Clearing pid_ makes later calls, the destructor's included, return the stored status without
    // signalling again.
    pid_ = -1;
    port_ = 0;
    Errors();
  }
  return status_;
}

EmulatorProcess::~EmulatorProcess() {
  Stop();
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

}  // namespace tintora_test
