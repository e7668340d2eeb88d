#pragma once
// The `kernel-engine` command: the compiler side of a Jupyter kernel. A front
// end sends requests (an operation and a cell, two eight-digit frames) on
// standard input; for each the engine analyses and compiles the cell together
// with the definitions of earlier cells and replies (status, text, Python;
// three frames) with the Python chunks that the front end has not been given
// yet. The engine never runs Python itself and never writes to standard
// error.

#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "repl/definitions.h"
#include "repl/entries.h"
#include "repl/fd_io.h"
#include "repl/program.h"
#include "support/result.h"
#include "types/errors.h"

namespace kernel {

struct Reply {
  enum class Status { Ok, Error };
  Status status = Status::Ok;
  std::string text;    // type lines, rendered diagnostics or a message
  std::string python;  // what the front end must execute, in order

  static Reply ok(std::string text, std::string python);
  static Reply error(std::string text);

  // The three reply frames: "ok" or "error", the text, the Python.
  support::Result<std::string, repl::IoError> encode() const;
};

class Engine {
 public:
  // `compile` turns a whole program into Python (the library's compile
  // outside tests).
  explicit Engine(repl::CompileFn compile);

  // Answers one request: "eval", "type", or an unknown operation.
  Reply handle(std::string_view op, std::string_view cell);

  // A cell's definitions followed by an optional trailing expression. The
  // cell is accepted or rejected whole: when its expression fails, its
  // definitions are not recorded either, so the state only ever describes
  // what the front end was actually handed.
  Reply eval(std::string_view cell);

  // The inferred type of an expression cell; changes nothing.
  Reply type_query(std::string_view cell);

  // "failed": the Python of the last eval reply raised, at the top-level
  // statement on line `where` (decimal, from 1; the whole reply when empty).
  // What did not run is forgotten: the definitions from the one that raised
  // on are dropped (a later use of them is an unbound name, as in the
  // REPL), and header chunks from that line on are handed out again.
  Reply failed(std::string_view where);

  const std::string& defs() const { return defs_.text(); }
  // The header chunks handed out so far.
  const std::unordered_set<std::string>& executed() const { return executed_; }
  // How many leading items of the definitions have been handed out.
  size_t def_items() const { return def_items_; }

 private:
  // Where the chunks of the last eval reply are: the last line of each
  // header chunk and of each item's chunk, and the first item handed out.
  struct Layout {
    std::vector<std::pair<size_t, std::string>> header;
    std::vector<std::pair<size_t, size_t>> items;
    size_t first_item = 0;
  };
  struct ImportedName {
    std::string module;
    std::string name;  // what the import binds
  };
  // An import chunk of a module that a cell declared with `extern import`.
  std::optional<ImportedName> user_import(std::string_view chunk) const;
  // Whether `python` uses `name` as a name of its own (not an attribute).
  static bool names_word(std::string_view python, std::string_view name);

  repl::Definitions defs_;
  size_t def_items_ = 0;
  Layout last_;
  std::unordered_set<std::string> extern_modules_;
  std::unordered_set<std::string> executed_;
  repl::CompileFn compile_;
};

// Reads one request frame: its payload, no frame at a clean end of input, or
// an error (an end inside the frame, a header that is not a decimal number:
// "bad frame header", a failed read).
support::Result<std::optional<std::string>, repl::IoError> read_frame(int fd);

// Serves requests from `in` until end of input or an I/O error, writing each
// reply to `out` at once.
void serve(Engine& engine, int in, int out);

// The whole command on the process's standard input and output; always 0.
int run();

// `orvel kernel-engine [ignored arguments]`.
int run_engine(const std::vector<std::string>& args);

}  // namespace kernel
