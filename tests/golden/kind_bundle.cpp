// Golden kind `.bundle`: what `orvel bundle FILE -o DIR` writes. The text is
// the command's standard error (with DIR shown as "<out>") and exit status,
// then every file of DIR in name order: the loader and the page in full, the
// compiled Python modules by name only (their text is what `.py` files pin).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "golden/golden.h"
#include "testlib/process.h"
#include "testlib/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::orvel_binary;
using testing_support::run_process;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string bundled(const golden::Input& input) {
  testing_support::ScratchDir scratch("orvel_golden_bundle");
  const fs::path out = scratch.path() / "site";
  auto r = run_process({orvel_binary(), "bundle", input.path, "-o", out.string()});
  std::string text = replace_all(r.err, out.string(), "<out>");
  text += "[exit " + std::to_string(r.status) + "]\n";
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    text += "==== " + file.filename().string() + " ====\n";
    if (file.extension() == ".py") continue;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

const golden::Registrar kBundle({".bundle", bundled});

}  // namespace
