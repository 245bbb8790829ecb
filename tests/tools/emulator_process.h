// Runs build/bin/tintora-emulator in the background for a test and stops it
// (SIGTERM) when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tintora_test {

class EmulatorProcess {
 public:
  // Starts the emulator with `args` and waits for its "listening on" line.
  explicit EmulatorProcess(const std::vector<std::string>& args);
  ~EmulatorProcess();
  EmulatorProcess(const EmulatorProcess&) = delete;
  EmulatorProcess& operator=(const EmulatorProcess&) = delete;

  bool Running() const { return port_ > 0; }
  int Port() const { return port_; }
  const std::string& Address() const { return address_; }  // "127.0.0.1:PORT"
  const std::string& Banner() const { return banner_; }
  // Stops the emulator; its exit status (128 + signal when killed).
  int Stop();
  std::string Errors();  // what it wrote on standard error so far

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int port_ = 0;
  int status_ = -1;
  std::string address_;
  std::string banner_;
  std::string errors_;
};

}  // namespace tintora_test
