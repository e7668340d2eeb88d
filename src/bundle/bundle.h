#pragma once
// `orvel bundle FILE -o DIR [--asset FILE]... [--page FRAGMENT]`: turns a
// program (a single file or a project) into a static web page that runs the
// compiled Python in the browser on Pyodide. DIR receives the compiled
// modules, the assets (a folder with all that it holds), the Python modules
// beside the program that it or its Python assets import, the loader
// `orvel-bundle.js` and `index.html`, all moved in together once every one
// is written.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace bundle {

struct Args {
  std::string file;                 // the source file or project entry
  std::string out;                  // the output directory
  std::optional<std::string> page;  // an HTML fragment for the top of the body
  std::vector<std::string> assets;  // files or folders copied beside the page, in this order
};

// The arguments after "bundle", or the first problem as a message (printed by
// the caller through "error: {}").
support::Result<Args, std::string> parse_args(const std::vector<std::string>& args);

// Compiles and writes the bundle; prints every message itself. Exit status.
int run(Args args);

// A JSON array of the texts, each a complete JSON string (quote, backslash,
// control characters and U+2028/U+2029 escaped); items joined by ", ".
std::string json_strings(const std::vector<std::string>& items);

// The base URL of the Pyodide distribution the page loads (ends with "/").
extern const char* const kPyodideUrl;

// The loader text and the page text, placeholders filled.
std::string loader_text(const std::vector<std::string>& files,
                        const std::vector<std::string>& assets, const std::string& entry);
// `loader` is the loader's text: the page names it with a hash of it, so that
// a cached loader of an earlier bundle is never run.
std::string page_text(const std::string& source_path, const std::string& fragment,
                      std::string_view loader);

}  // namespace bundle
