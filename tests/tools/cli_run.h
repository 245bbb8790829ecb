// Runs build/bin/tintora with arguments and standard input; captures both outputs.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tintora_test {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` (default: tintora) from the build's bin folder.
Result Run(const std::vector<std::string>& args, const std::string& input = {},
           const std::string& program = "tintora");

std::string BinDir();

// The tab-separated records of a command's output, one vector of fields per line.
std::vector<std::vector<std::string>> SplitRows(const std::string& out);

// A fresh documents folder with the default data tree installed, removed
// after the test; T() runs tintora on it.
class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Result T(std::vector<std::string> args);
  std::filesystem::path dir;
};

}  // namespace tintora_test
