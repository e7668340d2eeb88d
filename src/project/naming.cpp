/*
 * Converts between file paths, module names and the names of the Python modules they compile to. A
 * path yields a module name by taking its last component, dropping the last extension and
 * upper-casing the first character; a module name yields a source or output file name by
 * lower-casing it whole. Output names then pass through the reserved-name tables, which add an
 * underscore where Python would find something else under that name. Nothing here reads the disk
 * or keeps state, so calls may come in any order. Functions that return a string view point into
 * the caller's bytes, which must outlive the result.
 */
#include "project/naming.h"

#include <algorithm>
#include <array>

#include "lib/source_file.h"
#include "runtime/runtime_classes.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace project {

namespace {

namespace unicode = support::unicode;

// The modules of Python's standard library (what `sys.stdlib_module_names`
// lists under 3.11 and under 3.12, together), sorted: a project module's file
// never takes one of these names, or importing it would shadow the library
// module for the whole program.
constexpr std::array<std::string_view, 308> kStdlibModules{
    "__future__", "_abc", "_aix_support", "_ast", "_asyncio", "_bisect", "_blake2",
    "_bootsubprocess", "_bz2", "_codecs", "_codecs_cn", "_codecs_hk", "_codecs_iso2022",
    "_codecs_jp", "_codecs_kr", "_codecs_tw", "_collections", "_collections_abc", "_compat_pickle",
    "_compression", "_contextvars", "_crypt", "_csv", "_ctypes", "_curses", "_curses_panel",
    "_datetime", "_dbm", "_decimal", "_elementtree", "_frozen_importlib",
    "_frozen_importlib_external", "_functools", "_gdbm", "_hashlib", "_heapq", "_imp", "_io",
    "_json", "_locale", "_lsprof", "_lzma", "_markupbase", "_md5", "_msi", "_multibytecodec",
    "_multiprocessing", "_opcode", "_operator", "_osx_support", "_overlapped", "_pickle",
    "_posixshmem", "_posixsubprocess", "_py_abc", "_pydatetime", "_pydecimal", "_pyio", "_pylong",
    "_queue", "_random", "_scproxy", "_sha1", "_sha2", "_sha256", "_sha3", "_sha512", "_signal",
    "_sitebuiltins", "_socket", "_sqlite3", "_sre", "_ssl", "_stat", "_statistics", "_string",
    "_strptime", "_struct", "_symtable", "_thread", "_threading_local", "_tkinter", "_tokenize",
    "_tracemalloc", "_typing", "_uuid", "_warnings", "_weakref", "_weakrefset", "_winapi",
    "_zoneinfo", "abc", "aifc", "antigravity", "argparse", "array", "ast", "asynchat", "asyncio",
    "asyncore", "atexit", "audioop", "base64", "bdb", "binascii", "bisect", "builtins", "bz2",
    "cProfile", "calendar", "cgi", "cgitb", "chunk", "cmath", "cmd", "code", "codecs", "codeop",
    "collections", "colorsys", "compileall", "concurrent", "configparser", "contextlib",
    "contextvars", "copy", "copyreg", "crypt", "csv", "ctypes", "curses", "dataclasses",
    "datetime", "dbm", "decimal", "difflib", "dis", "distutils", "doctest", "email", "encodings",
    "ensurepip", "enum", "errno", "faulthandler", "fcntl", "filecmp", "fileinput", "fnmatch",
    "fractions", "ftplib", "functools", "gc", "genericpath", "getopt", "getpass", "gettext",
    "glob", "graphlib", "grp", "gzip", "hashlib", "heapq", "hmac", "html", "http", "idlelib",
    "imaplib", "imghdr", "imp", "importlib", "inspect", "io", "ipaddress", "itertools", "json",
    "keyword", "lib2to3", "linecache", "locale", "logging", "lzma", "mailbox", "mailcap",
    "marshal", "math", "mimetypes", "mmap", "modulefinder", "msilib", "msvcrt", "multiprocessing",
    "netrc", "nis", "nntplib", "nt", "ntpath", "nturl2path", "numbers", "opcode", "operator",
    "optparse", "os", "ossaudiodev", "pathlib", "pdb", "pickle", "pickletools", "pipes", "pkgutil",
    "platform", "plistlib", "poplib", "posix", "posixpath", "pprint", "profile", "pstats", "pty",
    "pwd", "py_compile", "pyclbr", "pydoc", "pydoc_data", "pyexpat", "queue", "quopri", "random",
    "re", "readline", "reprlib", "resource", "rlcompleter", "runpy", "sched", "secrets", "select",
    "selectors", "shelve", "shlex", "shutil", "signal", "site", "smtpd", "smtplib", "sndhdr",
    "socket", "socketserver", "spwd", "sqlite3", "sre_compile", "sre_constants", "sre_parse",
    "ssl", "stat", "statistics", "string", "stringprep", "struct", "subprocess", "sunau",
    "symtable", "sys", "sysconfig", "syslog", "tabnanny", "tarfile", "telnetlib", "tempfile",
    "termios", "textwrap", "this", "threading", "time", "timeit", "tkinter", "token", "tokenize",
    "tomllib", "trace", "traceback", "tracemalloc", "tty", "turtle", "turtledemo", "types",
    "typing", "unicodedata", "unittest", "urllib", "uu", "uuid", "venv", "warnings", "wave",
    "weakref", "webbrowser", "winreg", "winsound", "wsgiref", "xdrlib", "xml", "xmlrpc", "zipapp",
    "zipfile", "zipimport", "zlib", "zoneinfo"};
// Python's lower-case builtins, keywords and soft keywords, sorted: a module
// named so could not be imported, or would hide the builtin from importers.
constexpr std::array<std::string_view, 110> kLowerCaseBuiltins{
    "_", "abs", "aiter", "all", "and", "anext", "any", "as", "ascii", "assert", "async", "await",
    "bin", "bool", "break", "breakpoint", "bytearray", "bytes", "callable", "case", "chr", "class",
    "classmethod", "compile", "complex", "continue", "copyright", "credits", "def", "del",
    "delattr", "dict", "dir", "divmod", "elif", "else", "enumerate", "eval", "except", "exec",
    "exit", "filter", "finally", "float", "for", "format", "from", "frozenset", "getattr",
    "global", "globals", "hasattr", "hash", "help", "hex", "id", "if", "import", "in", "input",
    "int", "is", "isinstance", "issubclass", "iter", "lambda", "len", "license", "list", "locals",
    "map", "match", "max", "memoryview", "min", "next", "nonlocal", "not", "object", "oct", "open",
    "or", "ord", "pass", "pow", "print", "property", "quit", "raise", "range", "repr", "return",
    "reversed", "round", "set", "setattr", "slice", "sorted", "staticmethod", "str", "sum",
    "super", "try", "tuple", "type", "vars", "while", "with", "yield", "zip"};

// Modules that a bundled page's Python has beside the standard library: the
// platform's own (`pyodide`, `js`) and the standard modules of the newer
// Python it runs (3.14) that 3.11 and 3.12 lack. Sorted.
constexpr std::array<std::string_view, 6> kPageModules{
    "annotationlib", "compression", "js", "micropip", "pyodide", "pyodide_js"};

// The lookups below are binary searches, which miss entries of an unsorted table without any sign.
// The order is by byte, so capitals and underscores come before lower-case letters: "cProfile"
// stands before "calendar". An array size larger than its list also fails here, because the
// unfilled empty names at the end would sort first.
static_assert(std::ranges::is_sorted(kStdlibModules));
static_assert(std::ranges::is_sorted(kPageModules));
static_assert(std::ranges::is_sorted(kLowerCaseBuiltins));

}  // namespace

// The match is exact and case-sensitive: "json" is found, "Json" is not. Keywords and builtins
// don't count here; they matter only when an output name is chosen.
bool python_library_module(std::string_view name) {
  return std::ranges::binary_search(kStdlibModules, name) ||
         std::ranges::binary_search(kPageModules, name);
}

namespace {

// Expects a name already lower-cased and without its trailing underscores, as `py_module_of`
// prepares it.
bool reserved_module_stem(std::string_view stem) {
  return python_library_module(stem) || std::ranges::binary_search(kLowerCaseBuiltins, stem) ||
         stem == runtime::runtime_module_name;
}

// The path's bytes without trailing slashes; a lone "/" stays.
std::string_view trim_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

}  // namespace

std::optional<std::string_view> path_file_name(std::string_view p) {
  // Without this, "src/main.orvel/" would end in an empty component instead of "main.orvel".
  p = trim_trailing_slashes(p);
  const size_t slash = p.rfind('/');
  std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // A lone "/" survives the trimming and leaves an empty component after its slash, so the root
  // has no file name either.
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

// Only the last dot counts: "app.test.orvel" gives "app.test", while ".orvel" stays whole because
// its dot is at position 0.
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<std::string> module_name_from_path(const std::filesystem::path& path) {
  auto name = path_file_name(path.native());
  if (!name) return std::nullopt;
  const std::string_view s = file_stem(*name);
  // Must come before the decoding below, which takes the first character's length and code point
  // as good.
  if (!orvel::is_valid_utf8(s)) return std::nullopt;
  if (s.empty()) return std::string();
  const unicode::Decoded first = unicode::decode_utf8(s, 0);
  // The upper-case form can be several code points, so it is a short list that the loop appends
  // one by one.
  const unicode::CaseMapping upper = unicode::to_upper(first.cp);
  std::string out;
  out.reserve(s.size() + 4);
  for (uint8_t i = 0; i < upper.len; ++i) unicode::append_utf8(out, upper.cps[i]);
  // The rest keeps its case, and `first.len` counts bytes, so a multi-byte first character is
  // skipped whole: "myUtils" gives "MyUtils".
  out.append(s.substr(first.len));
  return out;
}

// Not the inverse of `module_name_from_path`: "MyUtils" gives "myutils.orvel", even if the entry
// file is spelled "myUtils.orvel". Names that differ only in case share one file.
std::string module_file_name(std::string_view name) {
  return unicode::to_lower(name) + ".orvel";
}

std::string py_module_of(std::string_view name, const ForeignModules& foreign) {
  std::string lower = unicode::to_lower(name);
  // Every name whose stem (trailing underscores dropped) is reserved takes one
  // more underscore, so that `Json` (json_) and `Json_` (json__) stay apart.
  std::string_view stem = lower;
  while (stem.size() > 1 && stem.back() == '_') stem.remove_suffix(1);
  // The test uses the stem but the underscore goes on the full name: `Utils_` stays "utils_",
  // since "utils" is not reserved.
  if (reserved_module_stem(stem) || foreign.find(stem) != foreign.end()) lower += '_';
  return lower;
}

// Can differ from the overload above: `Pip` is "pip" here but "pip_" when "pip" is foreign. Names
// that must agree within one project need the same foreign set.
std::string py_module_of(std::string_view name) { return py_module_of(name, ForeignModules{}); }

std::string module_py_name(std::string_view name, const ForeignModules& foreign) {
  return py_module_of(name, foreign) + ".py";
}

std::string module_py_name(std::string_view name) { return py_module_of(name) + ".py"; }

std::filesystem::path project_dir(const std::filesystem::path& entry_path) {
  const std::string_view p = trim_trailing_slashes(entry_path.native());
  const size_t slash = p.rfind('/');
  // An empty path joined with a file name leaves that name relative, so "main.orvel" finds its
  // modules in the current directory.
  if (slash == std::string_view::npos) return {};
  // For "/main.orvel" the part before the slash is empty, which would wrongly mean a relative
  // directory.
  if (slash == 0) return "/";
  // Trimmed again for doubled slashes: "src//main.orvel" is cut to "src/" and then to "src".
  return std::string(trim_trailing_slashes(p.substr(0, slash)));
}

// A result says nothing about whether the file exists; that shows only when it is read. The set of
// forbidden characters is given with its length because a plain literal would end at its NUL byte
// and leave only the slash.
std::optional<std::filesystem::path> module_file_path(const std::filesystem::path& dir,
                                                      std::string_view name) {
  const std::string file = module_file_name(name);
  // The ".orvel" suffix already rules out "." and "..".
  if (file.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return std::nullopt;
  return dir / file;
}

// The result can be longer than the input, as each replacement character takes three bytes. Every
// round consumes at least one byte, so the loop ends on any input.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    const unicode::Decoded d = unicode::decode_utf8(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.len));
      i += d.len;
      continue;
    }
    // One replacement character per maximal ill-formed prefix: the lead byte
    // and the continuation bytes that could still have completed it.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // Bytes that can't start a sequence, such as a stray 0x80 or 0xFF, are replaced one at a time.
    size_t len = 1;
    if (lead >= 0xC2 && lead <= 0xF4) {
      const size_t want = unicode::utf8_lead_length(lead);
      // Some leads narrow the range of the second byte: 0xE0 and 0xF0 rule out overlong forms,
      // 0xED surrogates, and 0xF4 code points above U+10FFFF.
      unsigned char lo = 0x80, hi = 0xBF;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
      while (len < want && i + len < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i + len]);
        // Only the second byte has the narrowed range. E2 82 41 stops at 41 with a length of 2,
        // giving one replacement and then "A"; ED A0 80 stops at once, and its three bytes give
        // three replacements.
        if (len == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
        ++len;
      }
    }
    unicode::append_utf8(out, unicode::kReplacementChar);
    i += len;
  }
  return out;
}

}  // namespace project
