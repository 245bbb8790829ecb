// The import's whole result (inks, names, positions, ladders, spectra, Lab,
// summary and every message) on libraries of every shape and on third-party
// documents, compared with the results recorded in data/import-recorded/.
// The records were made with the import as it read the document into a DOM
// first; the streaming import must give the same. TINTORA_RECORD_IMPORT=1
// writes the records anew instead of comparing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "CMS/TIDB.h"
#include "CxF/Import.h"
#include "CxF/LibraryGenerator.h"
#include "REUSE/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using cxf_test::MessageCapture;

std::string Num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.9g", v);
  return buf;
}

// Each number is preceded by a blank, so the result can follow a process name directly.
std::string Values(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += " " + Num(x);
  return s;
}

// Any kind other than error, warning and info prints as "trace"; Describe leaves trace messages
// out in any case.
const char* Kind(km::MsgKind k) {
  switch (k) {
    case km::MsgKind::Error: return "error";
    case km::MsgKind::Warning: return "warning";
    case km::MsgKind::Info: return "info";
    default: return "trace";
  }
}

// Everything a user can see of one import, as text.
std::string Describe(const TIDB_Context& ctx, int rc, const TGCXF_Summary& s, const MessageCapture& messages) {
  // The result code and summary line are written for every import; book contents follow only a
  // zero result.
  std::string out = "result " + std::to_string(rc) + "\n";
  out += "book \"" + s.book + "\" library \"" + s.libraryName + "\" mc \"" + s.measurementCondition + "\" real " +
         std::to_string(s.realInks) + " color " + std::to_string(s.colorInks) + " pages " +
         std::to_string(s.pages) + " skipped " + std::to_string(s.skipped) + "\n";
  // Trace messages are left out, so the records hold only error, warning and info text.
  for (const auto& m : messages.messages)
    if (m.kind != km::MsgKind::Trace) out += std::string(Kind(m.kind)) + ": " + m.text + "\n";
  if (rc != 0) return out;
  auto book = ctx->Database().GetBook(s.book, true);
  if (!book) return out + "no book\n";
  int pages = 0, rows = 0, cols = 0;
  book->GetDimensions(pages, rows, cols);
  out += "dimensions " + std::to_string(pages) + " " + std::to_string(rows) + " " + std::to_string(cols) + " inks " +
         std::to_string(book->GetNrOfInks()) + "\n";
  // Inks are listed in the order ListInks gives, one line per ink followed by its solid, Lab and
  // tints.
  for (const auto& [pos, ink] : book->ListInks()) {
    out += "ink " + std::to_string(pos.page) + " " + std::to_string(pos.row) + " " + std::to_string(pos.col) + " \"" +
           ink.GetName() + "\" type " + std::to_string(ink.GetType()) + " mc \"" + ink.GetMeasurementCondition() +
           "\" opacity " + Num(ink.GetOpacity()) + "\n";
    if (auto c = ink.GetColor()) out += "  solid " + c->process + Values(c->values) + "\n";
    double lab[3];
    // A zero answer from GetLab means the three values were filled; any other answer prints "lab
    // none".
    if (ink.GetLab(lab) == 0) out += "  lab " + Num(lab[0]) + " " + Num(lab[1]) + " " + Num(lab[2]) + "\n";
    else out += "  lab none\n";
    for (int i = 0; i < ink.GetNrOfTints(); ++i) {
      out += "  tint " + Num(ink.GetTintValue(i)) + "\n";
      // The three names follow the values 0 to 2 that are cast to TInkBackground below; a missing
      // or empty record prints "-".
      static const char* bg[3] = {"white", "grey", "black"};
      for (int b = 0; b < 3; ++b) {
        const TColorRecord* r = ink.GetTintColor(i, static_cast<TInkBackground>(b));
        out += std::string("    ") + bg[b] + (r && !r->values.empty() ? " " + r->process + Values(r->values) : " -") +
               "\n";
      }
    }
  }
  return out;
}

struct Case {
  std::string name;
  // The document is produced only when its case runs, so a sample file is read just before its
  // import.
  std::function<std::string()> document;
  TGCXF_Options options;
};

std::string Library(int inks, int tints, bool grey, bool black, int colorInks,
                    libgen::LadderSource ladders = libgen::LadderSource::Characterisation) {
  libgen::LibraryOptions o;
  o.inks = inks;
  o.tints = tints;
  o.grey = grey;
  o.black = black;
  o.colorInks = colorInks;
  o.ladders = ladders;
  // A fixed seed makes each run generate the same library, which keeps the results comparable with
  // the records.
  o.seed = 7;
  return libgen::GenerateLibrary(o);
}

// The same library with its sections in an order real writers also use:
// custom resources first, color specifications before the objects.
std::string Reordered() {
  std::string d = Library(2, 3, true, true, 2);
  // The cut lambda removes the first section running from open to the end of close and returns the
  // removed text.
  auto cut = [&d](const std::string& open, const std::string& close) {
    auto b = d.find(open);
    auto e = d.find(close, b) + close.size();
    std::string part = d.substr(b, e - b);
    d.erase(b, e - b);
    return part;
  };
  std::string custom = cut("<cc:CustomResources>", "</cc:CustomResources>");
  std::string specs = cut("<cc:ColorSpecificationCollection>", "</cc:ColorSpecificationCollection>");
  // The positions are looked up again after each change, so the first insertion cannot shift the
  // second.
  d.insert(d.find("<cc:ObjectCollection>"), specs);
  d.insert(d.find("<cc:Resources>"), custom);
  return d;
}

std::vector<Case> Cases() {
  using libgen::LadderSource;
  std::vector<Case> cases = {
      {"ladders-white-grey-black", [] { return Library(4, 11, true, true, 3); }, {}},
      {"ladders-white", [] { return Library(3, 5, false, false, 1); }, {}},
      {"ladders-white-black", [] { return Library(2, 4, false, true, 0); }, {}},
      {"ladders-white-grey", [] { return Library(2, 4, true, false, 0); }, {}},
      {"solids-only", [] { return Library(3, 1, true, true, 0); }, {}},
      {"hundred-tints", [] { return Library(1, 100, true, true, 1); }, {}},
      {"extension-ladders", [] { return Library(3, 11, true, true, 2, LadderSource::Extension); }, {}},
      {"color-inks-only", [] { return Library(0, 11, true, true, 5); }, {}},
      {"two-pages", [] { return Library(7, 3, false, false, 15); }, {}},
      {"reordered-sections", Reordered, {}},
  };
  // Three more cases import generated libraries with options other than the defaults.
  TGCXF_Options service;
  service.bookType = 2;
  cases.push_back({"service-book-type", [] { return Library(3, 6, true, true, 2); }, service});
  TGCXF_Options rdb;
  rdb.json = false;
  cases.push_back({"rdb-book", [] { return Library(2, 5, true, true, 2); }, rdb});
  TGCXF_Options m2;
  m2.measurementCondition = 2;  // a condition the library has no values for
  cases.push_back({"other-condition", [] { return Library(2, 3, true, true, 1); }, m2});
  // Every .cxf sample becomes a case named after its file stem; the path is captured by value for
  // the lazy read.
  for (const auto& f : fs::directory_iterator(cxf_test::SamplePath(""))) {
    if (f.path().extension() != ".cxf") continue;
    std::string path = f.path().string();
    cases.push_back({"sample-" + f.path().stem().string(), [path] { return km::ReadFile(path).value_or(""); }, {}});
  }
  return cases;
}

fs::path RecordPath(const std::string& name) {
  return fs::path(TINTORA_SOURCE_DIR) / "tests/CxF/data/import-recorded" / (name + ".txt");
}

class ImportRecorded : public ::testing::Test {
 protected:
  ImportRecorded() {
    std::random_device rd;
    // Two random_device draws give the directory a name unlikely to clash with another run.
    dir = fs::temp_directory_path() / ("tintora_recorded_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
  }
  ~ImportRecorded() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
  fs::path dir;
};

TEST_F(ImportRecorded, SameResultsAsRecorded) {
  // The variable switches to recording whenever it is set, whatever its value.
  const bool record = std::getenv("TINTORA_RECORD_IMPORT") != nullptr;
  int compared = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A fresh library per case: temporary names and registries start alike.
    fs::path root = dir / c.name;
    fs::create_directories(root);
    TIDB_Context ctx = TIDB_OpenLibrary(root.string(), std::make_shared<cxf_test::WithCmykProfile>());
    std::string doc = c.document();
    std::string got;
    {
      // The capture is scoped to this one import, so its messages are the only ones described.
      MessageCapture messages;
      TGCXF_Summary s;
      int rc = TGCXF_Import(ctx, doc, c.options, s);
      got = Describe(ctx, rc, s, messages);
    }
    if (record) {
      fs::create_directories(RecordPath(c.name).parent_path());
      // In record mode the text is written in one atomic step and no comparison is made for this
      // case.
      ASSERT_TRUE(km::WriteFileAtomically(RecordPath(c.name).string(), got));
      continue;
    }
    auto want = km::ReadFile(RecordPath(c.name).string());
    ASSERT_TRUE(want) << "no record " << RecordPath(c.name);
    // Line by line, so that a difference shows where it starts.
    std::size_t line = 1, a = 0, b = 0;
    while (a < got.size() || b < want->size()) {
      std::size_t ea = got.find('\n', a), eb = want->find('\n', b);
      std::string la = got.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
      std::string lb = want->substr(b, eb == std::string::npos ? std::string::npos : eb - b);
      ASSERT_EQ(la, lb) << "line " << line;
      a = ea == std::string::npos ? got.size() : ea + 1;
      b = eb == std::string::npos ? want->size() : eb + 1;
      ++line;
    }
    ++compared;
  }
  if (!record) {
    // Ten built-in cases plus three with options make 13, so the sample directory must supply at
    // least seven more.
    EXPECT_GE(compared, 20);
  }
}

}  // namespace
