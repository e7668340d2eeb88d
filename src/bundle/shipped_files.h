#pragma once
// The files a bundle copies beside its page besides the compiled modules:
// the assets named on the command line (a file, or a folder with all that it
// holds) and the Python helpers beside the program that it or its Python
// assets import, with the modules and packages that those import in turn, as
// `orvel run` would find them. Inputs are paths; outputs are the files with their names in the
// page's directory, or a message.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/result.h"

namespace bundle {

struct ShippedFile {
  std::string source;                // the path it is read from
  std::string name;                  // its path in the page's directory ('/' between folders)
  std::string origin;                // the asset or helper it belongs to, as messages name it
  std::optional<std::string> bytes;  // its contents, once read (to follow its imports)
  bool in_place = false;             // it is already where it goes: not copied
};

// The files of `asset`: a file under its own name, or each file in a folder
// (and in its folders) under the folder's name and its path there, sorted by
// name. Inside a folder, `__pycache__` folders (the local interpreter's
// compiled files) and the folder `skip` (the bundle's own output directory,
// when it lies inside) are left out; a symbolic link is taken only when it
// leads to a file inside the folder, so nothing from outside the folder is
// shipped. The error is the message to print after "error: ".
support::Result<std::vector<ShippedFile>, std::string> asset_files(
    const std::string& asset, const std::filesystem::path& skip);

// A module that the program or a helper imports, with the files importing it
// (file names as the warnings show them).
using Imports = std::map<std::string, std::set<std::string>, std::less<>>;

struct Helpers {
  std::vector<ShippedFile> files;     // sorted by name, with their bytes
  std::vector<std::string> warnings;  // the lines to print after "warning: "
};

// The helpers in `dir` (the program's directory) that the modules of
// `imports` are, and those that they import in turn, read and scanned: for a
// name, a package `name/__init__.py`, else a module `name.py`, else a
// namespace folder `name/`, in the order Python looks for them. Names in
// `taken` (what the page has already: the program's modules and the assets)
// and the modules of Python's standard library are not looked for; a name
// found nowhere gets a warning naming the files that import it. Of a package
// or a namespace folder only the Python modules go: what else it holds goes
// with the page only when it is given as an asset.
support::Result<Helpers, std::string> find_helpers(const std::filesystem::path& dir,
                                                   Imports imports,
                                                   const std::set<std::string, std::less<>>& taken,
                                                   const std::filesystem::path& skip);

}  // namespace bundle
