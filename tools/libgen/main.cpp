// tintora-libgen: writes a synthetic CxF3 color-service library.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CxF/LibraryGenerator.h"
#include "REUSE/files.h"

namespace {

const char* kUsage =
    "usage: tintora-libgen --inks N --out FILE [--name NAME] [--seed S] [--tints T]\n"
    "                      [--backgrounds white|white,black|white,grey,black] [--color-inks M]\n"
    "                      [--ladders characterisation|extension]\n"
    "  N spot inks with T-step tint ladders (default 11) on the given backgrounds (default all\n"
    "  three) with the spot-ink characterisation and the service extension, and M color inks\n"
    "  (default 0). The same options and seed (default 1) give the same file. FILE \"-\" writes\n"
    "  to standard output. --ladders extension describes the ladders (on white only) in the\n"
    "  service extension instead of the characterisation.\n";

// Thrown for any bad command line, and also when generation fails. main prints why together with
// the usage text and exits with 2.
struct Usage {
  std::string why;
};

// strtoll in base 10. It refuses empty text, trailing characters ("12x"), overflow (errno) and
// values outside [lo, hi], so "--tints 0" fails because lo is 1. Leading spaces are accepted by
// strtoll.
long long Integer(const std::string& option, const std::string& text, long long lo, long long hi) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end || errno || v < lo || v > hi)
    throw Usage{option + " expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                ": " + text};
  return v;
}

std::uint64_t Seed(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  // strtoull would accept "-1" and wrap it to a huge value, so a leading '-' is refused outright.
  if (text.empty() || text[0] == '-' || *end || errno) throw Usage{"--seed expects a whole number: " + text};
  return v;
}

int Run(std::vector<std::string> args) {
  libgen::LibraryOptions o;
  std::string out;
  bool haveInks = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every option takes a value, and anything not starting with "--" is refused, which is why
    // "-h" is matched above.
    if (a.rfind("--", 0) != 0) throw Usage{"unexpected argument: " + a};
    // This check comes before the name is matched, so an unknown option given last reports "needs
    // a value" rather than "unknown option".
    if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
    const std::string& v = args[++i];
    if (a == "--inks") {
      o.inks = static_cast<int>(Integer(a, v, 0, libgen::kMaxInks));
      // A separate flag is needed because 0 inks is a valid count, so o.inks alone cannot show
      // whether --inks was given. A repeated option keeps its last value.
      haveInks = true;
    } else if (a == "--out") {
      out = v;
    } else if (a == "--name") {
      if (v.empty()) throw Usage{"--name must not be empty"};
      o.name = v;
    } else if (a == "--seed") {
      o.seed = Seed(v);
    } else if (a == "--tints") {
      o.tints = static_cast<int>(Integer(a, v, 1, libgen::kMaxTints));
    } else if (a == "--color-inks") {
      o.colorInks = static_cast<int>(Integer(a, v, 0, libgen::kMaxInks));
    } else if (a == "--backgrounds") {
      // White is always present, and only the grey and black flags are set.
      if (v == "white") {
        o.grey = o.black = false;
      } else if (v == "white,black") {
        o.grey = false;
        o.black = true;
      } else if (v == "white,grey,black") {
        o.grey = o.black = true;
      } else {
        throw Usage{"--backgrounds expects white, white,black or white,grey,black: " + v};
      }
    } else if (a == "--ladders") {
      if (v == "characterisation") {
        o.ladders = libgen::LadderSource::Characterisation;
      } else if (v == "extension") {
        o.ladders = libgen::LadderSource::Extension;
      } else {
        throw Usage{"--ladders expects characterisation or extension: " + v};
      }
    } else {
      throw Usage{"unknown option " + a};
    }
  }
  if (!haveInks) throw Usage{"missing --inks"};
  if (out.empty()) throw Usage{"missing --out"};

  std::string error;
  std::string doc = libgen::GenerateLibrary(o, &error);
  // An empty document means failure. Its error goes through Usage, so generator errors also exit
  // with 2.
  if (doc.empty()) throw Usage{error};
  if (out == "-") {
    // Both the byte count and fflush are checked, so a short or failed write to a closed pipe
    // gives exit code 1 rather than 0.
    if (std::fwrite(doc.data(), 1, doc.size(), stdout) != doc.size() || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "tintora-libgen: could not write the library to standard output\n");
      return 1;
    }
    return 0;
  }
  if (!km::WriteFileAtomically(out, doc, &error)) {
    std::fprintf(stderr, "tintora-libgen: could not write %s: %s\n", out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Exit codes: 0 on success, 2 for usage or generation errors, 1 for write failures or any other
// exception.
int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const Usage& u) {
    std::fprintf(stderr, "tintora-libgen: %s\n%s", u.why.c_str(), kUsage);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tintora-libgen: %s\n", e.what());
    return 1;
  }
}
