/*
 * Finds a Python interpreter of a wanted version and runs or compiles source text with it. A
 * search gathers candidate paths, asks each for its version and caches the outcome for the life of
 * the process. Sources go into a temporary directory that lives until the child has finished, and
 * `run_process` does the running. A missing interpreter or an unwritable file comes back as a
 * failure with a message, apart from the result of a script that ran and failed.
 */
#include "testlib/python.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace testing_support {

namespace {

namespace fs = std::filesystem;

bool is_executable(const fs::path& p) {
  std::error_code ec;
  // The `error_code` form gives false for a missing path instead of throwing. The file type is
  // tested too, because directories usually pass X_OK.
  return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Whether the interpreter at `path` reports the major.minor `version`.
bool reports_version(const std::string& path, std::string_view version) {
  // The interpreter itself is asked, since a name such as `python3` says nothing about the minor
  // version.
  ProcessResult r =
      run_process({path, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"});
  if (r.status != 0) return false;
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out == version;
}

// Patch number of a pyenv version directory named "<version>.<digits>", or -1.
long patch_of(const std::string& dir_name, std::string_view version) {
  // For version 3.12, `3.12.4` gives 4, while `3.12.0rc1` gives -1 because its rest is not all
  // digits. The dot in the prefix keeps version 3.1 from matching `3.12.4`.
  std::string prefix = std::string(version) + ".";
  if (dir_name.rfind(prefix, 0) != 0 || dir_name.size() == prefix.size()) return -1;
  std::string rest = dir_name.substr(prefix.size());
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::strtol(rest.c_str(), nullptr, 10);
}

std::vector<std::string> pyenv_candidates(std::string_view version) {
  fs::path root;
  // A variable that is set but empty counts as unset. With neither one usable there are no
  // candidates from here, and the search goes on with PATH.
  if (const char* env = std::getenv("PYENV_ROOT"); env && *env)
    root = env;
  else if (const char* home = std::getenv("HOME"); home && *home)
    root = fs::path(home) / ".pyenv";
  else
    return {};
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  // With `ec`, a missing `versions` directory gives an empty loop instead of an exception.
  for (const auto& entry : fs::directory_iterator(root / "versions", ec)) {
    long patch = patch_of(entry.path().filename().string(), version);
    fs::path exe = entry.path() / "bin" / "python3";
    if (patch >= 0 && is_executable(exe)) found.emplace_back(patch, exe.string());
  }
  // Newest patch first, compared as numbers: 10 comes before 9, which sorting the names as text
  // would reverse.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a > b; });
  std::vector<std::string> out;
  for (auto& [patch, path] : found) out.push_back(std::move(path));
  return out;
}

std::optional<std::string> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (is_executable(candidate)) return candidate.string();
  }
  return std::nullopt;
}

std::optional<std::string> locate(std::string_view version) {
  // The order is the preference: pyenv's versions, then the versioned name on PATH, then plain
  // `python3`. Candidates are started one after another only until one reports the right version.
  std::vector<std::string> candidates = pyenv_candidates(version);
  for (const std::string& name : {"python" + std::string(version), std::string("python3")})
    if (auto p = on_path(name)) candidates.push_back(*p);
  for (const std::string& c : candidates)
    if (reports_version(c, version)) return c;
  return std::nullopt;
}

// A fresh directory under the system's temporary directory, removed on scope exit.
class TempDir {
 public:
  TempDir() {
    // `mkdtemp` replaces the six X's in place, hence the mutable string. On failure `path_` stays
    // empty, which `ok()` reports and the destructor takes as nothing to remove.
    std::string templ = (fs::temp_directory_path() / "orvel-py-XXXXXX").string();
    if (mkdtemp(templ.data())) path_ = templ;
  }
  ~TempDir() {
    // Errors in removal are dropped, as a destructor must not throw.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool write_file(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

std::string numbered(const std::string& text) {
  std::string out;
  std::size_t line = 1, start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out += std::to_string(line++) + "  " + text.substr(start, nl - start) + "\n";
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> python_for(std::string_view version) {
  // Failed searches are cached as well, so a missing version is looked for only once.
  // `std::less<>` lets `find` take the `string_view` without building a string.
  static std::map<std::string, std::optional<std::string>, std::less<>> cache;
  auto it = cache.find(version);
  if (it == cache.end()) it = cache.emplace(std::string(version), locate(version)).first;
  return it->second;
}

const std::vector<const char*>& python_versions() {
#if defined(__SANITIZE_ADDRESS__)
  static const std::vector<const char*> versions{"3.12"};
#else
  static const std::vector<const char*> versions{"3.12", "3.11"};
#endif
  return versions;
}

std::string python_missing_message(std::string_view version) {
  std::string v(version);
  // Describes the search in `locate` and `pyenv_candidates`; a change to the places they look
  // belongs here too.
  return "no Python " + v + " interpreter found: looked for $PYENV_ROOT (or ~/.pyenv)/versions/" +
         v + ".*/bin/python3, then python" + v +
         " and python3 on PATH; install it (for example `pyenv install " + v +
         "`) to run these tests";
}

::testing::AssertionResult py_compiles(std::string_view version,
                                       const std::vector<std::string>& sources) {
  std::optional<std::string> python = python_for(version);
  if (!python) return ::testing::AssertionFailure() << python_missing_message(version);
  TempDir dir;
  if (!dir.ok()) return ::testing::AssertionFailure() << "cannot create a temporary directory";
  // All sources are compiled by one interpreter process, which saves a start for each.
  std::vector<std::string> argv{*python, "-m", "py_compile"};
  std::vector<std::string> files;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    fs::path file = dir.path() / ("module_" + std::to_string(i) + ".py");
    if (!write_file(file, sources[i]))
      return ::testing::AssertionFailure() << "cannot write " << file;
    files.push_back(file.string());
    argv.push_back(file.string());
  }
  // An empty list passes without starting Python, but only after the interpreter was found.
  if (files.empty()) return ::testing::AssertionSuccess();
  ProcessResult r = run_process(argv);
  if (r.status == 0) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << "Python " << version << " (" << *python << ") rejects generated code:\n" << r.err;
  // Only sources whose path the error output mentions are shown, numbered so that the line in
  // Python's message can be found.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (r.err.find(files[i]) != std::string::npos)
      failure << "--- " << files[i] << "\n" << numbered(sources[i]);
  return failure;
}

::testing::AssertionResult py_compiles(std::string_view version, const std::string& source) {
  // Building the vector explicitly selects the overload above.
  return py_compiles(version, std::vector<std::string>{source});
}

support::Result<ProcessResult, std::string> run_python(std::string_view version,
                                                       const std::string& source,
                                                       const std::string& input,
                                                       const std::vector<std::string>& args) {
  std::optional<std::string> python = python_for(version);
  // An error means that the script was never started. A script that raises or exits nonzero is a
  // value, with its status and output for the caller to check.
  if (!python) return support::err(python_missing_message(version));
  TempDir dir;
  if (!dir.ok()) return support::err(std::string("cannot create a temporary directory"));
  fs::path file = dir.path() / "main.py";
  if (!write_file(file, source)) return support::err("cannot write " + file.string());
  std::vector<std::string> argv{*python, file.string()};
  // Placed after the script's path, these reach it as `sys.argv[1:]`.
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv, input);
}

}  // namespace testing_support
