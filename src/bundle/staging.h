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

// While one of these lives, SIGINT, SIGTERM and SIGHUP only note that the
// bundle is to stop (a signal that was ignored stays ignored); the bundle
// looks at the note between its steps. The handlers are taken back when it
// is destroyed.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signal received, or 0.
  static int caught();
  // Ends the process as `signal` ends it by default (its status tells the
  // shell which signal stopped the bundle).
  [[noreturn]] void resend(int signal);
};

class Staging {
 public:
  explicit Staging(std::filesystem::path out_dir);
  // Removes the staging folder with whatever is left in it.
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // Waits for the directory's lock, removes the staging folders that
  // bundles which did not finish left (known by the marker file that each
  // bundle writes first into its own), and makes the staging folder. The
  // error is the operating system's description of the error, or "stopped"
  // when a stop signal came.
  support::Result<std::monostate, std::string> open();

  // Writes the file `name` (its path in the output directory, '/' between
  // folders) into the staging folder; a name written again is replaced.
  support::Result<std::monostate, std::string> add(const std::string& name, std::string_view bytes);

  // Copies the regular file `source` into the staging folder as `name`, a
  // piece at a time, keeping its holes where the file systems allow. The
  // error is the operating system's description of the error, "not a
  // regular file", or "stopped".
  support::Result<std::monostate, std::string> copy(const std::string& name,
                                                    const std::string& source);

  struct Failure {
    std::string name;    // the file that could not be moved into place
    std::string reason;  // the operating system's description of the error
  };
  // Moves every file into the output directory over the file of its name (a
  // replaced file's mode is kept), creating missing folders. On failure, or
  // when a stop signal comes before the last move (the reason is then
  // "stopped"), the output directory is put back as it was.
  support::Result<std::monostate, Failure> commit();

 private:
  // The staged path of `name`, with its folders made.
  support::Result<std::filesystem::path, std::string> staged_path(const std::string& name);

  std::filesystem::path out_dir_;
  std::filesystem::path dir_;  // the staging folder, once made
  int lock_ = -1;              // the output directory, open and locked
  std::vector<std::string> names_;
  std::set<std::string, std::less<>> added_;
};

}  // namespace bundle
