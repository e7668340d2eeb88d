/*
 * Picks one command from the first argument and returns its exit status. Requests for help and the
 * version are settled first, then the command names are compared in turn, and whatever matches
 * none of them is parsed as arguments of `compile`. The larger commands are only forwarded to;
 * `parse`, `lsp` and `bundle` have thin adapters here that turn a failed result into a message on
 * standard error and status 1.
 */
#include "main/dispatch.h"

#include <cstdio>
#include <string_view>

#include "bundle/bundle.h"
#include "kernel/engine.h"
#include "lib/parse.h"
#include "lib/source_file.h"
#include "lib/version.h"
#include "lsp/lsp.h"
#include "main/arguments.h"
#include "main/check_cmd.h"
#include "main/compile_cmd.h"
#include "main/output.h"
#include "main/run_cmd.h"
#include "repl/repl.h"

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

// Goes to standard error with status 0, both for a help request and for a call without arguments.
// The version line is a string view, so its length is passed as the precision instead of relying
// on a terminating NUL; `%.*s` wants that length as an int.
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

// `orvel bundle ...`: a static web page running the program.
int bundle_command(const std::vector<std::string>& args) {
  // Drops the command word, as `bundle::parse_args` gets only what follows it; `args` must
  // therefore not be empty.
  auto parsed = bundle::parse_args(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!parsed) {
    print_error(parsed.error());
    return 1;
  }
  return bundle::run(std::move(parsed).value());
}

// `orvel parse FILE`: the canonical source on stdout, or the first lexical or
// syntax error as a rendered diagnostic.
int parse_only(const std::vector<std::string>& args) {
  auto file = file_argument(args);
  if (!file) {
    print_error(file.error());
    return 1;
  }
  const std::string& path = file.value();
  auto text = orvel::read_source_file(path);
  if (!text) {
    print_error("cannot read " + path + ": " + text.error());
    return 1;
  }
  // The text has to outlive this call: on failure the diagnostic is rendered from the same source
  // that the error's span points into.
  auto canonical = orvel::format(text.value());
  if (!canonical) {
    print_compile_error(text.value(), canonical.error());
    return 1;
  }
  std::fwrite(canonical.value().data(), 1, canonical.value().size(), stdout);
  return 0;
}

// `orvel lsp`: the language server on standard input and output.
int lsp_server() {
  auto served = lsp::run();
  // A server that ran to its end supplies the exit status itself; only a failed result gets a
  // message and status 1.
  if (served) return served.value();
  print_error("lsp server error: " + served.error());
  return 1;
}

bool is_help(const std::string& arg) { return arg == "-h" || arg == "--help"; }

// Whether the command's own arguments ask for help. An option's value is not
// one (`-o --help` names a file), and neither is anything after `--` or, for
// `run`, anything after the file, which belongs to the program.
bool asks_help(const std::vector<std::string>& args) {
  // Needs at least one argument; `main` calls this only after matching args[0] with a command
  // name.
  const std::string& command = args[0];
  // Only these two commands have options here whose value must be skipped. In `compile -o --help`,
  // the scan meets `-o` at index 1, steps over index 2 and ends without finding a help request.
  const bool takes_values = command == "compile" || command == "bundle";
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") return false;
    if (is_help(arg)) return true;
    // This test follows the help test, so `run --help` prints the usage while `run app.orvel
    // --help` stops at the file and leaves `--help` to the program.
    if (command == "run" && !is_option(arg)) return false;
    if (takes_values && (arg == "-o" || arg == "--output" || arg == "--target" ||
                         arg == "--page" || arg == "--asset"))
      ++i;
  }
  return false;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& first = args[0];
  if (first == "-h" || first == "--help") return usage();
  // Help is looked for before any command starts, so `compile a.orvel --help` reads no file. A
  // first argument outside this list skips the scan and is handled further down.
  for (const char* command :
       {"check", "compile", "run", "parse", "bundle", "repl", "lsp", "kernel-engine"})
    if (first == command && asks_help(args)) return usage();
  // The bare word `version` is taken here, and command names are taken below, so a source file
  // with such a name needs a path like `./version` to reach the shorthand.
  if (first == "-V" || first == "--version" || first == "version") return version();
  if (first == "parse") return parse_only(args);
  if (first == "check") return check_command(args);
  if (first == "lsp") return lsp_server();
  if (first == "compile") return compile_command(args);
  if (first == "run") return run_command(args);
  if (first == "bundle") return bundle_command(args);
  if (first == "repl") return repl::run_command(args);
  if (first == "kernel-engine") return kernel::run_engine(args);
  // The shorthand is `compile`, options included.
  auto parsed = parse_compile_args(args);
  // Here args[0] is part of the input, not a command word, so the whole list was parsed: `-o
  // out.py app.orvel` works as well as `app.orvel -o out.py`.
  if (!parsed) {
    print_error(parsed.error());
    return 1;
  }
  return compile_file(parsed->file, parsed->out, parsed->py311);
}

}  // namespace cli
