#include "bundle/bundle.h"

#include <filesystem>
#include <utility>

#include "bundle/templates.h"
#include "lib/file_io.h"
#include "lib/source_file.h"
#include "main/project_steps.h"

namespace bundle {

const char* const kPyodideUrl = "https://cdn.jsdelivr.net/pyodide/v314.0.3/full/";

namespace {

using cli::print_err;
using cli::print_error;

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

// Backslashes doubled, then double quotes escaped: enough for a file name
// inside a JavaScript string literal.
std::string js_escape(std::string_view text) {
  return replace_all(replace_all(text, "\\", "\\\\"), "\"", "\\\"");
}

std::string plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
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
    out += js_escape(items[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::string loader_text(const std::vector<std::string>& files,
                        const std::vector<std::string>& assets, const std::string& entry) {
  std::string text = replace_all(kLoaderTemplate, "__PYODIDE_URL__", kPyodideUrl);
  text = replace_all(text, "__FILES__", json_strings(files));
  text = replace_all(text, "__ASSETS__", json_strings(assets));
  // Escaped like the array items, so that a quote in the entry's name cannot
  // end the string literal early and break the loader.
  return replace_all(text, "__ENTRY__", js_escape(entry));
}

std::string page_text(const std::string& source_path, const std::string& fragment) {
  const std::string text = replace_all(kPageTemplate, "__TITLE__", title_of(source_path));
  return replace_all(text, "__PAGE__", fragment);
}

int run(Args args) {
  auto source = orvel::read_source_file(args.file);
  if (!source) {
    print_error("cannot read " + args.file + ": " + source.error());
    return 1;
  }
  std::optional<cli::Program> modules =
      cli::compile_program(args.file, source.value(), false, "main.py");
  if (!modules) return 1;

  if (auto made = orvel::create_directories(args.out); !made) {
    print_error("cannot create " + args.out + ": " + made.error());
    return 1;
  }
  const std::filesystem::path out_dir = args.out;
  std::vector<std::string> file_names;
  for (const project::OutputFile& file : modules->files) {
    if (auto written = orvel::write_file((out_dir / file.name).string(), file.text); !written) {
      print_error("cannot write " + file.name + ": " + written.error());
      return 1;
    }
    file_names.push_back(file.name);
  }

  std::vector<std::string> asset_names;
  for (const std::string& asset : args.assets) {
    std::optional<std::string_view> name = project::path_file_name(asset);
    if (!name || !orvel::is_valid_utf8(*name)) {
      print_error("`--asset " + asset + "` has no file name");
      return 1;
    }
    auto bytes = orvel::read_file_bytes(asset);
    auto copied = bytes ? orvel::write_file((out_dir / std::string(*name)).string(), bytes.value())
                        : support::Result<std::monostate, std::string>(
                              support::err(std::move(bytes).error()));
    if (!copied) {
      print_error("cannot copy " + asset + ": " + copied.error());
      return 1;
    }
    asset_names.emplace_back(*name);
  }

  std::string fragment;
  if (args.page) {
    auto text = orvel::read_source_file(*args.page);
    if (!text) {
      print_error("cannot read " + *args.page + ": " + text.error());
      return 1;
    }
    fragment = std::move(text).value();
  }

  const std::pair<const char*, std::string> outputs[] = {
      {"orvel-bundle.js", loader_text(file_names, asset_names, modules->entry)},
      {"index.html", page_text(args.file, fragment)},
  };
  for (const auto& [name, text] : outputs) {
    if (auto written = orvel::write_file((out_dir / name).string(), text); !written) {
      print_error(std::string("cannot write ") + name + ": " + written.error());
      return 1;
    }
  }

  print_err("wrote index.html to " + args.out + " (" + plural(modules->files.size(), "module") +
            ", " + plural(asset_names.size(), "asset") +
            "); serve the directory over http and open it\n");
  return 0;
}

}  // namespace bundle
