// Golden kind `.py`: what `orvel compile` prints for the program (Python 3.12
// text; for a project, every file under its "# ==== {} ====" header). Notes
// on standard error follow as comment lines, so the file stays Python. A
// program that does not compile gives its exit status and diagnostics, also
// as comment lines.
//
// The text must also be accepted by Python 3.12, and the `--target 3.11`
// text by Python 3.11; a rejection is appended, so the comparison fails.

#include "golden/golden.h"
#include "testlib/process.h"
#include "testlib/python.h"

namespace {

using testing_support::orvel_binary;
using testing_support::run_process;

std::string as_comments(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out += "# " + text.substr(start, nl - start) + "\n";
    start = nl + 1;
  }
  return out;
}

std::string compiled(const golden::Input& input) {
  auto r = run_process({orvel_binary(), "compile", input.path});
  if (r.status != 0)
    return "# ---- exit status " + std::to_string(r.status) + ", standard error ----\n" +
           as_comments(r.err);
  std::string text = r.out;
  if (!r.err.empty()) text += "# ---- standard error ----\n" + as_comments(r.err);

  if (auto ok = testing_support::py_compiles("3.12", r.out); !ok)
    text += "# ---- rejected by Python 3.12 ----\n" + as_comments(ok.message());
  auto r311 = run_process({orvel_binary(), "compile", input.path, "--target", "3.11"});
  if (r311.status != 0) {
    text += "# ---- `--target 3.11` failed ----\n" + as_comments(r311.err);
  } else if (auto ok = testing_support::py_compiles("3.11", r311.out); !ok) {
    text += "# ---- `--target 3.11` rejected by Python 3.11 ----\n" + as_comments(ok.message());
  }
  return text;
}

const golden::Registrar kPy({".py", compiled});

}  // namespace
