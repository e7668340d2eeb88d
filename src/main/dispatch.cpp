#include "main/dispatch.h"

#include <cstdio>
#include <string_view>

#include "diagnostics/render.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "lib/version.h"
#include "main/check_cmd.h"

namespace cli {

// Descriptions start after 44 characters, except on the `--asset` line.
const char* const kUsage =
    "usage:\n"
    "  orvel check   <file.orvel>                type-check, report diagnostics\n"
    "  orvel compile <file.orvel> [-o <out>]     type-check then lower to Python\n"
    "                                            (-o is a file for one module, a dir for a project)\n"
    "                [--target 3.11|3.12]        emission target (default 3.12; 3.11 avoids\n"
    "                                            PEP 701 f-strings so the output runs on PyPy)\n"
    "  orvel run     <file.orvel> [--] [args...] compile then execute with Python\n"
    "                                            (args after the path go to the program's sys.argv)\n"
    "  orvel parse   <file.orvel>                canonical pretty-print\n"
    "  orvel bundle  <file.orvel> -o <dir>       a static web page running the program\n"
    "                [--asset <file>]... [--page <fragment.html>]   on Pyodide (CPython in WebAssembly)\n"
    "  orvel lsp                                 run the language server (stdio)\n"
    "  orvel repl                                interactive read-eval-print loop\n"
    "  orvel kernel-engine                       session engine for the Jupyter kernel (stdio)\n"
    "  orvel --version                           print the compiler version\n"
    "  orvel <file.orvel>                        shorthand for `compile`\n";

namespace {

int usage() {
  std::fprintf(stderr, "%.*s\n\n%s", static_cast<int>(orvel::kVersionLine.size()),
               orvel::kVersionLine.data(), kUsage);
  return 0;
}

int version() {
  std::fprintf(stdout, "%.*s\n", static_cast<int>(orvel::kVersionLine.size()),
               orvel::kVersionLine.data());
  return 0;
}

// Commands whose subsystems are not built yet fail plainly rather than
// pretending to succeed.
int not_built(std::string_view command) {
  std::fprintf(stderr, "error: `%.*s` is not available in this build yet\n",
               static_cast<int>(command.size()), command.data());
  return 1;
}

// `orvel parse FILE`: the canonical source on stdout, or the first lexical or
// syntax error as a rendered diagnostic.
int parse_only(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    std::fputs("error: `parse` needs a file path\n", stderr);
    return 1;
  }
  const std::string& path = args[1];
  auto text = orvel::read_source_file(path);
  if (!text) {
    std::fprintf(stderr, "error: cannot read %s: %s\n", path.c_str(), text.error().c_str());
    return 1;
  }
  auto canonical = orvel::format(text.value());
  if (!canonical) {
    const orvel::CompileError& error = canonical.error();
    std::string rendered =
        diagnostics::render(text.value(), diagnostics::Severity::Error,
                            orvel::CompileError::message(error), error.span());
    rendered += '\n';
    std::fwrite(rendered.data(), 1, rendered.size(), stderr);
    return 1;
  }
  std::fwrite(canonical.value().data(), 1, canonical.value().size(), stdout);
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") return usage();
  if (first == "-V" || first == "--version" || first == "version") return version();
  if (first == "parse") return parse_only(args);
  if (first == "check") return check_command(args);
  if (first == "compile" || first == "run" ||
      first == "bundle" || first == "lsp" || first == "repl" || first == "kernel-engine")
    return not_built(first);
  return not_built("compile");
}

}  // namespace cli
