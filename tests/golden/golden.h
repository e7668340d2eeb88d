#pragma once
// Golden end-to-end tests. Every `.orvel` file under tests/programs is an
// input; each registered kind turns it into one text (tokens, canonical
// source, diagnostics, Python, program output ...) that is compared with the
// sibling file `<stem><ext>` when that file exists.
//
//   ORVEL_UPDATE_GOLDEN=1 golden_tests   rewrites the expected files that exist
//                                        (create an empty one to start a new one)
//   ORVEL_GOLDEN=<path prefix>           restricts the run to matching inputs

#include <functional>
#include <string>

namespace golden {

struct Input {
  std::string path;      // absolute path of the .orvel file
  std::string relative;  // path relative to the source root
  std::string source;    // the file's text
};

struct Kind {
  std::string ext;  // the expected file's suffix, replacing ".orvel"
  std::function<std::string(const Input&)> produce;
};

void register_kind(Kind kind);

// Registers a kind from a namespace-scope static in the kind's own file.
struct Registrar {
  explicit Registrar(Kind kind) { register_kind(std::move(kind)); }
};

}  // namespace golden
