/*
 * Turns an asset path, or a set of imported module names, into a list of files, each with the path
 * to read and its name in the page's directory. Folders of both kinds go through one walk, which
 * stops at the first entry it cannot accept. The helper search is a work list: a module found is
 * read and scanned at once, and names not yet handled join the list until it is empty. Assets come
 * back without their bytes, helpers with them. `skip` is compared with canonical paths, so it has
 * to be canonical itself to match.
 */
#include "bundle/shipped_files.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "bundle/python_imports.h"
#include "lib/file_io.h"
#include "lib/source_file.h"
#include "project/naming.h"

namespace bundle {

namespace fs = std::filesystem;

namespace {

// Whether `path` lies inside `folder` (both without links, `.` or `..`).
bool lies_inside(const fs::path& path, const fs::path& folder) {
  // The character after the shared prefix must be a slash: `/a/bc` starts with `/a/b` but is not
  // inside it. A folder that ends in a slash, such as the root, has that slash in the prefix
  // already.
  const std::string p = path.string(), f = folder.string();
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
         (f.back() == '/' || p[f.size()] == '/');
}

// Every file under the folder `root`, named `prefix` + "/" + its path below
// it, sorted by name; see `asset_files`. With `python_only`, only the Python
// modules (the files whose names end in ".py") are taken.
support::Result<std::vector<ShippedFile>, std::string> folder_files(const fs::path& root,
                                                                    const std::string& prefix,
                                                                    const fs::path& skip,
                                                                    bool python_only) {
  const std::string shown_root = root.string();
  std::error_code ec;
  // The folder itself may be reached through a link, as Python would reach a
  // package; below it, nothing leads out.
  const fs::path base = fs::canonical(root, ec);
  if (ec) return support::err("cannot copy " + shown_root + ": " + ec.message());
  if (!skip.empty() && base == skip)
    return support::err("cannot copy " + shown_root + ": it is the bundle's output directory");
  std::vector<ShippedFile> files;
  fs::recursive_directory_iterator it(base, fs::directory_options::none, ec);
  // A failed step also ends the loop, so `ec` is checked again after it; otherwise a partial
  // listing would pass for a whole one.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::path below = path.lexically_relative(base);
    // Messages and reads use the path as the caller spelled it, not the canonical one.
    const std::string shown = (root / below).string();
    std::error_code status_ec;
    // The status is the link's own, so a link to a folder is not taken for a folder here; it
    // reaches the link check below and is refused.
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) return support::err("cannot copy " + shown + ": " + status_ec.message());
    if (fs::is_directory(status)) {
      // This has to come before the next increment, which would otherwise enter the folder.
      // Folders get no entry of their own, so an empty one leaves no trace.
      if (path.filename() == "__pycache__" || path == skip) it.disable_recursion_pending();
      continue;
    }
    // Tested before the link and file type checks, so a broken link or a socket beside a package's
    // modules does not fail the helper search.
    if (python_only && path.extension() != ".py") continue;
    if (fs::is_symlink(status)) {
      std::error_code target_ec;
      const fs::path target = fs::canonical(path, target_ec);
      if (target_ec || !lies_inside(target, base) || !fs::is_regular_file(target, target_ec))
        return support::err("cannot copy " + shown +
                            ": a symbolic link in a folder is copied only when it leads to a "
                            "file inside the folder");
    } else if (!fs::is_regular_file(status)) {
      return support::err("cannot copy " + shown + ": not a regular file");
    }
    std::string name = prefix + "/" + below.generic_string();
    if (!orvel::is_valid_utf8(name))
      return support::err("cannot copy " + shown + ": its name is not valid UTF-8");
    files.push_back({shown, std::move(name), shown_root, std::nullopt, false});
  }
  if (ec) return support::err("cannot copy " + shown_root + ": " + ec.message());
  // Directory iteration has no specified order; sorting makes the result the same on each run.
  std::sort(files.begin(), files.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.name < b.name; });
  return files;
}

// Reads each file's bytes; the first failure as a message.
support::Result<std::monostate, std::string> read_all(std::vector<ShippedFile>& files) {
  for (ShippedFile& file : files) {
    if (file.bytes) continue;
    auto bytes = orvel::read_file_bytes(file.source);
    if (!bytes) return support::err("cannot copy " + file.source + ": " + bytes.error());
    file.bytes = std::move(bytes).value();
  }
  return std::monostate{};
}

bool is_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

support::Result<std::vector<ShippedFile>, std::string> asset_files(const std::string& asset,
                                                                   const fs::path& skip) {
  // A single file is not checked for existence here; only its name is.
  const std::optional<std::string_view> name = project::path_file_name(asset);
  if (!name || !orvel::is_valid_utf8(*name))
    return support::err("`--asset " + asset + "` has no file name");
  if (is_folder_at(asset)) return folder_files(asset, std::string(*name), skip, false);
  return std::vector<ShippedFile>{{asset, std::string(*name), asset, std::nullopt, false}};
}

// `imports` is taken by value because it grows with the importers found on the way.
support::Result<Helpers, std::string> find_helpers(const fs::path& dir, Imports imports,
                                                   const std::set<std::string, std::less<>>& taken,
                                                   const fs::path& skip) {
  Helpers helpers;
  std::set<std::string, std::less<>> pending, seen, missing;
  for (const auto& [name, importers] : imports) pending.insert(name);
  while (!pending.empty()) {
    const std::string name = *pending.begin();
    pending.erase(pending.begin());
    // A name is handled once, so modules that import each other do not loop.
    if (!seen.insert(name).second) continue;
    if (taken.count(name) || project::python_library_module(name)) continue;
    std::vector<ShippedFile> found;
    // With both `util.py` and a folder `util` without `__init__.py`, this test fails and the file
    // wins below. A namespace folder without Python modules adds no files and gives no warning.
    if (is_file_at(dir / name / "__init__.py") ||
        (!is_file_at(dir / (name + ".py")) && is_folder_at(dir / name))) {
      auto files = folder_files(dir / name, name, skip, true);
      if (!files) return support::err(files.error());
      found = std::move(files).value();
    } else if (is_file_at(dir / (name + ".py"))) {
      const std::string path = (dir / (name + ".py")).string();
      found.push_back({path, name + ".py", path, std::nullopt, false});
    } else {
      missing.insert(name);
      continue;
    }
    // The scan below dereferences `bytes`, so the reading has to come first.
    if (auto read = read_all(found); !read) return support::err(read.error());
    for (ShippedFile& file : found) {
      if (file.name.ends_with(".py")) {
        for (const std::string& module : imported_modules(*file.bytes)) {
          // The importer is recorded even when the module was handled before, so warnings, built
          // after the loop, name later importers too.
          imports[module].insert(file.name);
          if (!seen.count(module)) pending.insert(module);
        }
      }
      helpers.files.push_back(std::move(file));
    }
  }
  std::sort(helpers.files.begin(), helpers.files.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.name < b.name; });
  for (const std::string& name : missing)
    helpers.warnings.push_back("the page has no module `" + name + "` (imported by " +
                               joined(imports[name]) +
                               "): it is neither beside the program nor in Python's standard "
                               "library");
  return helpers;
}

}  // namespace bundle
