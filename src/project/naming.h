#pragma once
// How module names and file names map onto each other in a project: the
// entry module is named after its file, and every module `Name` lives in the
// file `name.orvel` beside the entry file and compiles to `name.py`.

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace project {

// The last component of a path, or none when it has none ("", "/", "." or
// ".." at the end); trailing slashes are ignored.
std::optional<std::string_view> path_file_name(std::string_view path);

// The file name without its last extension; a name whose only dot is its
// first character is its own stem.
std::string_view file_stem(std::string_view name);

// The file stem with its first character upper-cased (main.orvel gives Main,
// app.test.orvel gives App.test); none for a path without a file name or with
// a stem that is not valid UTF-8.
std::optional<std::string> module_name_from_path(const std::filesystem::path& path);

// "{}.orvel" with the name in lower case: Utils gives utils.orvel.
std::string module_file_name(std::string_view name);

// The Python module that module `name` compiles to: the name in lower case
// (Utils gives utils), with "_" appended when that would be a module of
// Python's standard library (also of the newer Python a bundled page runs,
// or of the page's platform), a Python keyword or builtin, or the runtime
// module (Json gives json_, and Json_ gives json__).
std::string py_module_of(std::string_view name);

// Whether `name` is a module of Python's standard library (under 3.11 or
// 3.12, or of the newer Python a bundled page runs) or of the page's
// platform: a file of that name beside a program is not what it imports.
bool python_library_module(std::string_view name);

// The Python modules that the program's own Python names, besides the
// standard library: the first segment of each `extern import` and of each
// dotted extern target that no `extern import` aliases. A project
// module takes none of these names either, or its file would stand in for
// the module the program imports (`Pip` beside `extern import pip`).
using ForeignModules = std::set<std::string, std::less<>>;

// `py_module_of`, with the names in `foreign` reserved as well.
std::string py_module_of(std::string_view name, const ForeignModules& foreign);

// "{}.py" of `py_module_of`: Utils gives utils.py, Json gives json_.py.
std::string module_py_name(std::string_view name);
std::string module_py_name(std::string_view name, const ForeignModules& foreign);

// The directory that holds the entry file's modules: its parent, or the empty
// relative path when it has none.
std::filesystem::path project_dir(const std::filesystem::path& entry_path);

// The file of module `name` in `dir`. Module names come from source text, so
// a name whose file name would not be one plain component of `dir` (it holds
// a slash or a NUL byte) has no file at all: a module is never read from
// outside the entry file's directory.
std::optional<std::filesystem::path> module_file_path(const std::filesystem::path& dir,
                                                      std::string_view name);

// The bytes as text, each ill-formed UTF-8 sequence shown as U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace project
