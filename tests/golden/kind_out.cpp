// Golden kind `.out`: what the compiled program prints, under both Pythons.
// Python 3.12 runs it through `orvel run` itself (with `python` on the PATH
// pointing at 3.12); Python 3.11 runs the `--target 3.11` compilation. The
// text is standard output, then standard error after a "--- stderr" line
// when there is any, then "[exit N]" when the status is not 0. When the two
// Pythons disagree, the 3.11 text is appended after a marker, so the
// comparison fails.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "golden/golden.h"
#include "lib/parse.h"
#include "project/naming.h"
#include "project/program.h"
#include "testlib/process.h"
#include "testlib/python.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::ProcessResult;
using testing_support::run_process;

std::string describe(const ProcessResult& r) {
  std::string text = r.out;
  if (!r.err.empty()) text += "--- stderr\n" + r.err;
  if (r.status != 0) text += "[exit " + std::to_string(r.status) + "]\n";
  return text;
}

// A directory holding a `python` that runs the given interpreter.
std::string python_shim(const fs::path& dir, const std::string& interpreter) {
  fs::create_directories(dir);
  const fs::path shim = dir / "python";
  std::ofstream(shim) << "#!/bin/sh\nexec '" << interpreter << "' \"$@\"\n";
  ::chmod(shim.c_str(), 0755);
  return dir.string();
}

bool is_project(const golden::Input& input) {
  auto module = orvel::parse(input.source);
  return module && orvel::is_project_entry(module.value());
}

std::string program_output(const golden::Input& input) {
  testing_support::ScratchDir scratch("orvel_golden_out");
  auto py312 = testing_support::python_for("3.12");
  auto py311 = testing_support::python_for("3.11");
  if (!py312) return testing_support::python_missing_message("3.12") + "\n";
  if (!py311) return testing_support::python_missing_message("3.11") + "\n";

  const std::string path_var = "PATH=" + python_shim(scratch.path() / "bin", *py312) + ":" +
                               (std::getenv("PATH") ? std::getenv("PATH") : "");
  const std::string text = describe(run_process({orvel_binary(), "run", input.path}, "", {path_var}));

  // The 3.11 compilation, run from a directory of its own: a project's
  // entry module is the entry file's lower-cased stem.
  const fs::path out = scratch.path() / "py311";
  fs::create_directories(out);
  std::string entry;
  ProcessResult compiled;
  if (is_project(input)) {
    entry = (out / project::module_py_name(fs::path(input.path).stem().string())).string();
    compiled = run_process(
        {orvel_binary(), "compile", input.path, "--target", "3.11", "-o", out.string()});
  } else {
    entry = (out / "main.py").string();
    compiled = run_process({orvel_binary(), "compile", input.path, "--target", "3.11", "-o", entry});
  }
  std::string text311;
  if (compiled.status != 0)
    text311 = "`--target 3.11` failed:\n" + compiled.err;
  else
    text311 = describe(run_process({*py311, entry}));
  if (text311 == text) return text;
  return text + "--- under Python 3.11 (`--target 3.11`) the output differs:\n" + text311;
}

const golden::Registrar kOut({".out", program_output});

}  // namespace
