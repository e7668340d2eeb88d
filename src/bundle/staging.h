#pragma once
// Writing a bundle's files so that a failure leaves the page that was there
// whole: every file goes first into a staging folder inside the output
// directory, and only when all of them are written are they moved into
// place, in the order they were added (the loader and the page last). A move
// that fails puts back what the earlier moves replaced. Files of the output
// directory that the bundle does not write are never touched.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/result.h"

namespace bundle {

class Staging {
 public:
  explicit Staging(std::filesystem::path out_dir);
  // Removes the staging folder with whatever is left in it.
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Makes the staging folder; the error is the operating system's
  // description of the error.
  support::Result<std::monostate, std::string> open();

  // Writes the file `name` (its path in the output directory, '/' between
  // folders) into the staging folder; a name written again is replaced.
  support::Result<std::monostate, std::string> add(const std::string& name, std::string_view bytes);

  struct Failure {
    std::string name;    // the file that could not be moved into place
    std::string reason;  // the operating system's description of the error
  };
  // Moves every file into the output directory over the file of its name (a
  // replaced file's mode is kept), creating missing folders. On failure the
  // output directory is put back as it was.
  support::Result<std::monostate, Failure> commit();

 private:
  std::filesystem::path out_dir_;
  std::filesystem::path dir_;  // the staging folder, once made
  std::vector<std::string> names_;
  std::set<std::string, std::less<>> added_;
};

}  // namespace bundle
