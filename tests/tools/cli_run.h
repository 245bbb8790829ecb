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

// The lines of a command's output that hold numbers only, as numbers.
std::vector<std::vector<double>> NumberRows(const std::string& out);
// CIEDE2000 of a sample Lab against a reference Lab.
double DeltaE00(const double* sample, const double* reference);

// The numbers of a line, read until the first word that is not one.
std::vector<double> Numbers(const std::string& line);

// A fresh documents folder, removed after the test; T() runs tintora on it.
// SetUp installs the default data tree unless the fixture asks it not to.
class DocumentsTest : public ::testing::Test {
 protected:
  explicit DocumentsTest(bool install = true) : install_(install) {}
  void SetUp() override;
  void TearDown() override;
  Result T(std::vector<std::string> args, const std::string& input = {});
  void Install();
  std::filesystem::path Root() const;  // the data tree
  std::filesystem::path dir;

 private:
  bool install_;
};

}  // namespace tintora_test
