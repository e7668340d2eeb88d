#include "bundle/bundle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "bundle/python_imports.h"
#include "bundle/shipped_files.h"
#include "bundle/staging.h"
#include "bundle/templates.h"
#include "lib/file_io.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "lib/source_guard.h"
#include "project/naming.h"
#include "project/program.h"
#include "runtime/runtime_classes.h"
#include "support/unicode_utf8.h"

namespace bundle {

const char* const kPyodideUrl = "https://cdn.jsdelivr.net/pyodide/v314.0.3/full/";

namespace {

void print_err(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

void print_error(std::string_view message) { print_err("error: " + std::string(message) + "\n"); }

// Every occurrence of `from` in `text` replaced by `to`, left to right over
// the original text (a replacement is never scanned again).
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// The text as the inside of a JSON string, which is also a JavaScript
// string literal: backslash and double quote escaped, every control
// character and the line separators U+2028 and U+2029 (which end a line in
// older JavaScript) written as escapes; everything else unchanged.
std::string json_escape(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Fills the placeholders in one pass over the template: a value is never
// scanned again, so a name that looks like a placeholder stays text.
using Placeholders = std::vector<std::pair<std::string_view, std::string_view>>;

std::string fill_template(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool replaced = false;
    if (text.compare(pos, 2, "__") == 0) {
      for (const auto& [placeholder, value] : values) {
        if (text.compare(pos, placeholder.size(), placeholder) == 0) {
          out.append(value);
          pos += placeholder.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[pos++];
  }
  return out;
}

// The texts of a JSON array of strings as `json_strings` writes it, or none
// when `text` is not one.
std::optional<std::vector<std::string>> parse_json_strings(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  const auto hex4 = [&](size_t at) -> std::optional<unsigned> {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (size_t k = at; k < at + 4; ++k) {
      const char c = text[k];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  skip_space();
  if (i >= text.size() || text[i++] != '[') return std::nullopt;
  skip_space();
  if (i < text.size() && text[i] == ']') return items;
  while (true) {
    skip_space();
    if (i >= text.size() || text[i++] != '"') return std::nullopt;
    std::string item;
    while (true) {
      if (i >= text.size()) return std::nullopt;
      const char c = text[i++];
      if (c == '"') break;
      if (c != '\\') {
        item += c;
        continue;
      }
      if (i >= text.size()) return std::nullopt;
      const char e = text[i++];
      switch (e) {
        case '"': case '\\': case '/': item += e; break;
        case 'n': item += '\n'; break;
        case 'r': item += '\r'; break;
        case 't': item += '\t'; break;
        case 'b': item += '\b'; break;
        case 'f': item += '\f'; break;
        case 'u': {
          std::optional<unsigned> code = hex4(i);
          if (!code) return std::nullopt;
          i += 4;
          if (*code >= 0xD800 && *code < 0xDC00 && i + 6 <= text.size() && text[i] == '\\' &&
              text[i + 1] == 'u') {
            if (std::optional<unsigned> low = hex4(i + 2); low && *low >= 0xDC00 && *low < 0xE000) {
              code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
              i += 6;
            }
          }
          support::unicode::append_utf8(item, static_cast<char32_t>(*code));
          break;
        }
        default: return std::nullopt;
      }
    }
    items.push_back(std::move(item));
    skip_space();
    if (i >= text.size()) return std::nullopt;
    if (text[i] == ']') return items;
    if (text[i++] != ',') return std::nullopt;
  }
}

constexpr std::string_view kLoaderName = "orvel-bundle.js";
constexpr std::string_view kPageName = "index.html";
// Both generated files carry a line that no hand-written file is likely to.
constexpr std::string_view kPageMarker = "<!-- Generated by `orvel bundle`";

std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

// The loader's line that names the files earlier bundles wrote into the
// directory and this one did not (an asset left out this time): they stay
// the bundle's to replace when they are given again.
constexpr std::string_view kEarlierPrefix = "// Earlier bundles here also wrote: ";

// The files of `dir` that an earlier bundle wrote, and so may be replaced:
// the loader, which lists the modules and assets it staged and those that
// bundles before it wrote, and the page. Only regular files are read: a pipe
// of the loader's name is no bundle's.
std::set<std::string, std::less<>> earlier_bundle_files(const std::filesystem::path& dir) {
  std::set<std::string, std::less<>> owned;
  if (auto loader = orvel::read_file_bytes((dir / kLoaderName).string());
      loader && first_line(*loader) == first_line(kLoaderTemplate)) {
    owned.emplace(kLoaderName);
    for (std::string_view prefix : {std::string_view("const FILES = "),
                                    std::string_view("const ASSETS = "), kEarlierPrefix}) {
      const size_t at = loader->find("\n" + std::string(prefix));
      if (at == std::string::npos) continue;
      const size_t start = at + 1 + prefix.size();
      const size_t end = loader->find('\n', start);
      std::string_view array = std::string_view(*loader).substr(start, end - start);
      if (array.ends_with(';')) array.remove_suffix(1);
      if (auto names = parse_json_strings(array))
        for (std::string& name : *names) owned.insert(std::move(name));
    }
  }
  if (auto page = orvel::read_file_bytes((dir / kPageName).string());
      page && page->find(kPageMarker) != std::string::npos)
    owned.emplace(kPageName);
  return owned;
}

// The loader with the line that names `earlier` after its list of assets;
// unchanged when `earlier` is empty.
std::string with_earlier_files(std::string loader, const std::vector<std::string>& earlier) {
  if (earlier.empty()) return loader;
  const size_t at = loader.find("\nconst ASSETS = ");
  if (at == std::string::npos) return loader;
  const size_t end = loader.find('\n', at + 1);
  if (end == std::string::npos) return loader;
  loader.insert(end + 1, std::string(kEarlierPrefix) + json_strings(earlier) + "\n");
  return loader;
}

// A 64-bit FNV-1a hash of the text, in hexadecimal.
std::string content_version(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int k = 15; k >= 0; --k, hash >>= 4) out[static_cast<size_t>(k)] = kDigits[hash & 15];
  return out;
}

std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The modules that the program's Python imports (the first name of each),
// with the source files that import them: those its `extern import`s name,
// used or not, and those its compiled modules import, among them the module
// of each extern's target (`= helper.twice` imports `helper`).
Imports program_imports(const orvel::Program& program, const std::string& entry_path,
                       std::string_view entry_source) {
  Imports imports;
  // A compiled module is named after the Orvel file it comes from when the
  // two lists pair up (a project's modules come in one order in both; the
  // runtime module, which imports only the standard library, is not paired).
  std::vector<const project::OutputFile*> compiled;
  for (const project::OutputFile& file : program.files)
    if (project::file_stem(file.name) != runtime::runtime_module_name) compiled.push_back(&file);
  const bool paired = compiled.size() == program.sources.size();
  for (size_t i = 0; i < compiled.size(); ++i) {
    const std::string importer =
        paired ? program.sources[i].filename().string() : compiled[i]->name;
    for (const std::string& module : imported_modules(compiled[i]->text))
      imports[module].insert(importer);
  }
  for (const std::filesystem::path& path : program.sources) {
    std::string read;
    std::string_view text = entry_source;
    if (path.string() != entry_path) {
      auto source = orvel::read_source_file(path.string());
      if (!source) continue;
      read = std::move(source).value();
      text = read;
    }
    auto parsed = orvel::parse(text);
    if (!parsed) continue;
    const std::string file = path.filename().string();
    for (const parser::ast::Item& item : parsed->items)
      if (const auto* imp = std::get_if<parser::ast::Item::ExternImport>(&item))
        if (!imp->module.empty()) imports[imp->module.front()].insert(file);
  }
  return imports;
}

// Whether the compiled program uses `Async.toThread`: the runtime function
// behind it is defined (in the module, or in a project's runtime module) only
// when the program calls it.
bool uses_to_thread(const orvel::Program& program) {
  for (const project::OutputFile& file : program.files)
    if (file.text.find("\ndef _ov_async_to_thread(") != std::string::npos) return true;
  return false;
}

std::string title_of(const std::string& source_path) {
  std::string title = "orvel";
  if (auto name = project::path_file_name(source_path)) {
    const std::string_view stem = project::file_stem(*name);
    if (!stem.empty() && orvel::is_valid_utf8(stem)) title = std::string(stem);
  }
  title = replace_all(title, "&", "&amp;");
  title = replace_all(title, "<", "&lt;");
  return replace_all(title, ">", "&gt;");
}

}  // namespace

support::Result<Args, std::string> parse_args(const std::vector<std::string>& args) {
  Args parsed;
  bool have_file = false, have_out = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_next = i + 1 < args.size();
    if (arg == "-o" || arg == "--output") {
      if (!has_next) return support::err(std::string("`-o` needs a directory"));
      parsed.out = args[++i];
      have_out = true;
    } else if (arg == "--page") {
      if (!has_next) return support::err(std::string("`--page` needs an HTML file"));
      parsed.page = args[++i];
    } else if (arg == "--asset") {
      if (!has_next) return support::err(std::string("`--asset` needs a file path"));
      parsed.assets.push_back(args[++i]);
    } else if (!have_file) {
      parsed.file = arg;
      have_file = true;
    } else {
      return support::err("unexpected argument `" + arg + "`");
    }
  }
  if (!have_file) return support::err(std::string("`bundle` needs a file path"));
  if (!have_out) return support::err(std::string("`bundle` needs `-o <dir>` (the page's directory)"));
  return parsed;
}

std::string json_strings(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    out += json_escape(items[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::string loader_text(const std::vector<std::string>& files,
                        const std::vector<std::string>& assets, const std::string& entry) {
  const std::string files_json = json_strings(files), assets_json = json_strings(assets),
                    entry_json = json_escape(entry);
  return fill_template(kLoaderTemplate, {{"__PYODIDE_URL__", kPyodideUrl},
                                         {"__FILES__", files_json},
                                         {"__ASSETS__", assets_json},
                                         {"__ENTRY__", entry_json}});
}

std::string page_text(const std::string& source_path, const std::string& fragment,
                      std::string_view loader) {
  const std::string title = title_of(source_path), version = content_version(loader);
  return fill_template(kPageTemplate, {{"__TITLE__", title},
                                       {"__PAGE__", fragment},
                                       {"__LOADER_VERSION__", version}});
}

int run(Args args) {
  auto source = orvel::read_source_file(args.file);
  if (!source) {
    print_error("cannot read " + args.file + ": " + source.error());
    return 1;
  }
  auto modules = orvel::compile_program(args.file, source.value(), false, "main.py");
  if (!modules) {
    print_err(modules.error().render());
    return 1;
  }
  for (const std::string& note : modules->warnings) print_err("note: " + note + "\n");
  if (uses_to_thread(*modules))
    print_err(
        "warning: a page has no threads: `Async.toThread` runs its function on the page's one "
        "thread, which it holds until the function returns; a timeout or a race does not stop "
        "it\n");

  // The output directory is a folder or is made as one; a file, a pipe or a
  // device there is refused before anything is read from it.
  const std::filesystem::path out_dir = args.out;
  if (struct stat status {}; ::lstat(args.out.c_str(), &status) == 0) {
    if (::stat(args.out.c_str(), &status) != 0) {
      print_error("cannot create " + args.out + ": " + std::strerror(errno));
      return 1;
    }
    if (!S_ISDIR(status.st_mode)) {
      print_error("cannot create " + args.out + ": " + std::strerror(ENOTDIR));
      return 1;
    }
  }
  // The output directory as it exists now: a folder asset that holds it
  // leaves it out.
  std::filesystem::path skip;
  {
    std::error_code ec;
    skip = std::filesystem::canonical(out_dir, ec);
    if (ec) skip.clear();
  }

  // The assets, a folder standing for every file in it, each opened once: a
  // Python asset brings what it imports, as a helper does. Every name is
  // checked before anything is written: an asset must not replace a module
  // of the program (the page would run the asset), the runtime module, the
  // loader or the page, and no two assets may put a file of one name.
  std::vector<ShippedFile> shipped;
  std::set<std::string, std::less<>> taken;  // the modules the page has without helpers
  Imports imports = program_imports(*modules, args.file, source.value());
  for (const std::string& asset : args.assets) {
    auto files = asset_files(asset, skip);
    if (!files) {
      print_error(files.error());
      return 1;
    }
    if (std::optional<std::string_view> name = project::path_file_name(asset))
      taken.emplace(name->ends_with(".py") ? name->substr(0, name->size() - 3) : *name);
    for (ShippedFile& file : *files) {
      // Each file is opened now, so that one that cannot be read stops the
      // bundle before anything is written; it is copied, a piece at a time,
      // only when the page is staged. A Python file is read for its imports.
      if (file.name.ends_with(".py")) {
        auto bytes = orvel::read_file_bytes(file.source);
        if (!bytes) {
          print_error("cannot copy " + file.source + ": " + bytes.error());
          return 1;
        }
        for (const std::string& module : imported_modules(*bytes))
          imports[module].insert(file.name);
      } else if (auto opened = orvel::open_for_reading(file.source); !opened) {
        print_error("cannot copy " + file.source + ": " + opened.error());
        return 1;
      } else {
        ::close(*opened);
      }
      shipped.push_back(std::move(file));
    }
  }
  std::set<std::string, std::less<>> module_names{std::string(runtime::runtime_module_name) +
                                                  ".py"};
  for (const project::OutputFile& file : modules->files) {
    module_names.insert(file.name);
    taken.emplace(project::file_stem(file.name));
  }
  taken.emplace(runtime::runtime_module_name);

  // The Python helpers that `run` would import from beside the program go
  // with the page, and so do the helpers and packages that they and the
  // Python assets import.
  auto helpers = find_helpers(project::project_dir(args.file), std::move(imports), taken, skip);
  if (!helpers) {
    print_error(helpers.error());
    return 1;
  }
  for (const std::string& warning : helpers->warnings) print_err("warning: " + warning + "\n");
  for (ShippedFile& file : helpers->files) {
    file.bytes.reset();  // copied from its file, as every asset is
    shipped.push_back(std::move(file));
  }

  std::map<std::string_view, const ShippedFile*> folders;  // each folder's first file
  std::map<std::string_view, const ShippedFile*> files;    // each file by its name
  for (const ShippedFile& file : shipped) {
    const std::string_view name = file.name;
    const std::string_view top = name.substr(0, name.find('/'));
    // A folder holding `__init__.py` is a package, which Python imports in
    // place of the module of its name.
    const bool package = name.size() == top.size() + 12 && name.ends_with("/__init__.py");
    if (module_names.count(top) || (package && module_names.count(std::string(top) + ".py"))) {
      print_error("asset `" + file.origin + "` has the name of a module file of the program");
      return 1;
    }
    if (top == kPageName || top == kLoaderName) {
      print_error("asset `" + file.origin + "` has the name of the bundle's page or loader");
      return 1;
    }
    // Two files of one name: the page would have only the later one.
    if (const auto [earlier, fresh] = files.emplace(name, &file); !fresh) {
      print_error("`" + earlier->second->origin + "` and `" + file.origin +
                  "` cannot both go with the page: both would be `" + file.name + "`");
      return 1;
    }
    for (size_t slash = name.find('/'); slash != std::string_view::npos;
         slash = name.find('/', slash + 1))
      folders.emplace(name.substr(0, slash), &file);
  }
  // A name cannot be a file and a folder at once.
  for (const ShippedFile& file : shipped) {
    const auto folder = folders.find(std::string_view(file.name));
    if (folder == folders.end()) continue;
    print_error("`" + file.origin + "` and `" + folder->second->origin +
                "` cannot both go with the page: `" + file.name +
                "` would be a file and a folder");
    return 1;
  }

  // Everything that can be refused is refused before anything is written:
  // the page fragment is read too, and no output file may replace a file the
  // bundle reads.
  std::string fragment;
  if (args.page) {
    auto text = orvel::read_file_bytes(*args.page);
    if (text && !orvel::is_valid_utf8(*text)) text = support::err(std::string("not valid UTF-8"));
    if (!text) {
      print_error("cannot read " + *args.page + ": " + text.error());
      return 1;
    }
    fragment = std::move(text).value();
  }

  orvel::SourceGuard guard;
  for (const std::filesystem::path& source : modules->sources) guard.add(source);
  if (args.page) guard.add(*args.page);
  std::vector<std::string> targets{args.out};
  for (const project::OutputFile& file : modules->files)
    targets.push_back((out_dir / file.name).string());
  targets.push_back((out_dir / kLoaderName).string());
  targets.push_back((out_dir / kPageName).string());
  for (const std::string& target : targets)
    if (std::optional<std::string> source = guard.overwrites(target)) {
      print_error(orvel::overwrite_refusal(target, *source));
      return 1;
    }
  // An asset is a source too: no other asset may be copied over it.
  for (const ShippedFile& file : shipped) guard.add(file.source);
  for (ShippedFile& file : shipped) {
    const std::filesystem::path target = out_dir / file.name;
    orvel::SourceGuard self;
    self.add(file.source);
    // An asset that already lies where it is to be copied stays as it is.
    if (self.overwrites(target)) {
      file.in_place = true;
      continue;
    }
    if (std::optional<std::string> source = guard.overwrites(target)) {
      print_error(orvel::overwrite_refusal(target.string(), *source));
      return 1;
    }
  }

  // From here a stop signal (Ctrl-C, say) ends the bundle only between its
  // steps: what it moved is put back and its staging folder removed.
  StopSignals stops;
  const int status = [&] {
    if (auto made = orvel::create_directories(args.out); !made) {
      print_error("cannot create " + args.out + ": " + made.error());
      return 1;
    }
    // Every file is staged first and moved into place only when all are
    // written, the loader and the page last: a bundle that fails part-way
    // leaves the earlier page as it was, with no loader that names a file it
    // does not have. The staging holds the directory's lock, so that what an
    // earlier bundle wrote is read only once no other bundle is writing.
    Staging staging(out_dir);
    if (auto opened = staging.open(); !opened) {
      if (StopSignals::caught()) return 1;
      print_error("cannot write into " + args.out + ": " + opened.error());
      return 1;
    }
    std::set<std::string, std::less<>> owned;
    // Only files an earlier bundle wrote are replaced: a hand-written page or
    // module of the same name stops the bundle before anything is written, and
    // so does a folder, a pipe or a device where the bundle puts a file. A file
    // goes into a folder of the output directory only through a real folder,
    // never through a link that could lead out of it.
    {
      owned = earlier_bundle_files(out_dir);
      std::vector<std::string_view> names;
      for (const project::OutputFile& file : modules->files) names.push_back(file.name);
      for (const ShippedFile& file : shipped)
        if (!file.in_place) names.push_back(file.name);
      names.push_back(kLoaderName);
      names.push_back(kPageName);
      for (const std::string_view name : names) {
        for (size_t slash = name.find('/'); slash != std::string_view::npos;
             slash = name.find('/', slash + 1)) {
          const std::filesystem::path folder = out_dir / name.substr(0, slash);
          std::error_code ec;
          const std::filesystem::file_status status =
              std::filesystem::symlink_status(folder, ec);
          if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
          print_error(folder.string() +
                      " is not a folder, and the bundle puts files in it: move it away or choose "
                      "another output directory");
          return 1;
        }
        const std::filesystem::path target = out_dir / name;
        if (!orvel::path_is_taken(target)) continue;
        if (!owned.count(name)) {
          print_error(orvel::foreign_file_refusal(target.string(), "orvel bundle"));
          return 1;
        }
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::symlink_status(target, ec);
        if (std::filesystem::is_regular_file(status) || std::filesystem::is_symlink(status))
          continue;
        print_error(target.string() +
                    " is not a regular file, and the bundle would replace it: move it away or "
                    "choose another output directory");
        return 1;
      }
    }
    const auto stage = [&](const std::string& name, std::string_view bytes) {
      if (auto written = staging.add(name, bytes); !written) {
        if (!StopSignals::caught()) print_error("cannot write " + name + ": " + written.error());
        return false;
      }
      return true;
    };
    std::vector<std::string> file_names, asset_names;
    for (const project::OutputFile& file : modules->files) {
      if (!stage(file.name, file.text)) return 1;
      file_names.push_back(file.name);
    }
    for (const ShippedFile& file : shipped) {
      asset_names.push_back(file.name);
      if (file.in_place) continue;
      if (auto copied = staging.copy(file.name, file.source); !copied) {
        if (!StopSignals::caught())
          print_error("cannot copy " + file.source + ": " + copied.error());
        return 1;
      }
    }
    // What earlier bundles wrote and this one leaves stays listed, while it
    // is there: given again, it is the bundle's to replace.
    std::vector<std::string> earlier;
    {
      std::set<std::string_view> written{kLoaderName, kPageName};
      written.insert(file_names.begin(), file_names.end());
      written.insert(asset_names.begin(), asset_names.end());
      for (const std::string& name : owned)
        if (!written.count(name) && orvel::path_is_taken(out_dir / name)) earlier.push_back(name);
    }
    const std::string loader =
        with_earlier_files(loader_text(file_names, asset_names, modules->entry), earlier);
    if (!stage(std::string(kLoaderName), loader) ||
        !stage(std::string(kPageName), page_text(args.file, fragment, loader)))
      return 1;
    if (auto moved = staging.commit(); !moved) {
      if (!StopSignals::caught())
        print_error("cannot write " + moved.error().name + ": " + moved.error().reason);
      return 1;
    }
    print_err("wrote index.html to " + args.out + " (" +
              plural(modules->files.size(), "module") + ", " +
              plural(asset_names.size(), "asset") +
              "); serve the directory over http and open it\n");
    return 0;
  }();
  // The staging folder is gone by now; a bundle that was stopped ends as the
  // signal would have ended it.
  if (const int signal = StopSignals::caught()) stops.resend(signal);
  return status;
}

}  // namespace bundle
