// tintora proc and tintora convert, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli_run.h"

namespace {

namespace fs = std::filesystem;

using tintora_test::Numbers;

// Some tests ask for the engine before its data tree is installed.
class ProcCli : public tintora_test::DocumentsTest {
 protected:
  // Tests in this fixture call Install() themselves, so the first one can see the engine before
  // any data tree exists.
  ProcCli() : DocumentsTest(false) {}
};

TEST_F(ProcCli, ListAndShowTheDefaultProcesses) {
  auto none = T({"proc", "list"});
  // Before installation, proc list fails with status 1 and points the user to data-tree install.
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("data-tree install"), std::string::npos);
  Install();
  auto r = T({"proc", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Each expected line is tab-separated and ends in a channel count: 3 for lab, xyz and
  // calibrator, 36 for spec and 4 for cromalin.
  for (const char* line : {"lab\tlab\t\t3\n", "xyz\txyz\t\t3\n", "spec\tspec\t\t36\n", "calibrator\tmon\txyzdevproc\t3\n",
                           "cromalin\tprint\txyzdevproc\t4\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  auto s = T({"proc", "show", "cromalin"});
  ASSERT_EQ(s.status, 0) << s.err;
  // show lists the process's fields one per line as name and value; cromalin's ink names are
  // joined by semicolons.
  EXPECT_NE(s.out.find("inkn\tCyan;Magenta;Yellow;Black\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("kink\t3\n"), std::string::npos);
  EXPECT_NE(s.out.find("meascondition\tFOGRA39\n"), std::string::npos);
  auto j = T({"--json", "proc", "list"});
  ASSERT_EQ(j.status, 0);
  EXPECT_NE(j.out.find("\"name\": \"cromalin\""), std::string::npos) << j.out;
  auto missing = T({"proc", "show", "nosuch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Profile nosuch not found in database."), std::string::npos) << missing.err;
  // proc with no action is a usage error.
  EXPECT_EQ(T({"proc"}).status, 2);
}

TEST_F(ProcCli, ConvertThroughTheConnectionSpace) {
  Install();
  // Device white through calibrator must come out near L 100.
  auto white = T({"convert", "--from", "calibrator", "--to", "lab", "1", "1", "1"});
  ASSERT_EQ(white.status, 0) << white.err;
  auto w = Numbers(white.out);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_NEAR(w[0], 100.0, 0.01);
  auto red = Numbers(T({"convert", "--from", "calibrator", "--to", "lab", "1", "0", "0"}).out);
  ASSERT_EQ(red.size(), 3u);
  EXPECT_NEAR(red[0], 54.29, 0.1);
  EXPECT_NEAR(red[1], 80.81, 0.2);
  EXPECT_NEAR(red[2], 69.89, 0.2);
  // Lab -> cromalin -> Lab in batch mode, with the gamut column.
  auto cmyk = T({"convert", "--from", "lab", "--to", "cromalin", "--show-gamut", "-"}, "50 10 10\n70 -20 30\n60 120 0\n");
  ASSERT_EQ(cmyk.status, 0) << cmyk.err;
  std::istringstream lines(cmyk.out);
  std::string l1, l2, l3;
  std::getline(lines, l1);
  std::getline(lines, l2);
  std::getline(lines, l3);
  auto a = Numbers(l1), c = Numbers(l3);
  ASSERT_EQ(a.size(), 5u);
  // The first sample's gamut value must not fall below -0.5.
  EXPECT_GE(a[4], -0.5);
  ASSERT_EQ(c.size(), 5u);
  // The third sample, 60 120 0, lies far outside the gamut, yet its device values must stay within
  // 0..1.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(c[static_cast<std::size_t>(i)], 0);
    EXPECT_LE(c[static_cast<std::size_t>(i)], 1);
  }
  // Converting the first sample's device values back must return within 0.3 of Lab 50 10 10.
  auto back = Numbers(T({"convert", "--from", "cromalin", "--to", "lab", std::to_string(a[0]), std::to_string(a[1]),
                         std::to_string(a[2]), std::to_string(a[3])})
                          .out);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_NEAR(back[0], 50, 0.3);
  EXPECT_NEAR(back[1], 10, 0.3);
  EXPECT_NEAR(back[2], 10, 0.3);
  // The illuminant picks the white of the connection space.
  auto xyz65 = Numbers(T({"convert", "--from", "calibrator", "--to", "xyz", "--illuminant", "CIE Illuminant D65", "1", "1", "1"}).out);
  ASSERT_EQ(xyz65.size(), 3u);
  EXPECT_NEAR(xyz65[0], 95.0, 0.3);
  EXPECT_NEAR(xyz65[1], 100.0, 1e-3);
  EXPECT_NEAR(xyz65[2], 108.9, 0.4);
  // White-relative destination.
  auto d65 = Numbers(T({"convert", "--from", "lab", "--to", "lab_D65", "100", "0", "0"}).out);
  ASSERT_EQ(d65.size(), 3u);
  EXPECT_NEAR(d65[0], 100, 1e-3);
}

TEST_F(ProcCli, ConvertErrors) {
  Install();
  // A missing --from, no values, or a non-numeric value is a usage error (2).
  EXPECT_EQ(T({"convert", "--to", "lab", "1", "1", "1"}).status, 2);
  EXPECT_EQ(T({"convert", "--from", "calibrator", "--to", "lab"}).status, 2);
  EXPECT_EQ(T({"convert", "--from", "calibrator", "--to", "lab", "1", "x", "1"}).status, 2);
  // A well-formed but short list is a runtime error (1) that names the expected count.
  auto count = T({"convert", "--from", "calibrator", "--to", "lab", "1", "1"});
  EXPECT_EQ(count.status, 1);
  EXPECT_NE(count.err.find("takes 3 values"), std::string::npos);
  // The unknown profile is what gets reported here, even though only one value is given.
  auto unknown = T({"convert", "--from", "ghost", "--to", "lab", "1"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Profile ghost not found in database."), std::string::npos);
  // Device values beyond 0..1 are clamped.
  auto over = Numbers(T({"convert", "--from", "calibrator", "--to", "lab", "3", "-1", "-1"}).out);
  auto red = Numbers(T({"convert", "--from", "calibrator", "--to", "lab", "1", "0", "0"}).out);
  // 3 -1 -1 must give exactly the numbers for 1 0 0.
  EXPECT_EQ(over, red);
}

}  // namespace
