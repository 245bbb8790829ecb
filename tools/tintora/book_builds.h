// Each ink of a book as a destination process (or a color strategy) builds
// it: the values, the Lab they print as, the CIEDE2000 to the ink and
// whether the destination reaches the ink. `book convert` prints these;
// a report on a book shows the same numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CMS/ColTransf.h"
#include "book_session.h"
#include "engine_session.h"

namespace cli {

struct BookBuildRequest {
  std::string book;
  std::optional<std::string> to;        // the destination; default: the strategy's
  std::optional<std::string> strategy;  // a ".ctr" of the data tree's coltrfrm folders
  int intent = -1;                      // ICC numbering (0 perceptual .. 3 absolute); -1 the strategy's
  std::optional<std::string> illuminant, observer;
  std::vector<std::pair<std::string, std::string>> params;  // link parameters, user units
};

struct BookBuilds {
  std::vector<std::string> outputs;     // names of the values of each build
  std::vector<cms::TInkBuild> inks;     // in the book's order
  std::vector<TInk> sources;         // the ink each build is of
  std::string destination;
};

// A Failure with the engine's message when the book, the strategy or the
// destination cannot be used.
BookBuilds BuildBook(const Context& c, InkLibrary& lib, const BookBuildRequest& req);

}  // namespace cli
