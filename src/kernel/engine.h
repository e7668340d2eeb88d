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

  // "failed": the Python of the last reply that handed out Python raised,
  // at the top-level statement on line `where` (decimal, from 1 to the
  // reply's last line; the whole reply when empty). Requests that change
  // nothing (a type query, an unknown operation, a refused cell or report)
  // may come between; a report on Python reported on already, or after an
  // accepted cell that handed out none, or with another line value is
  // refused: the definitions stay as they are. What did not run is forgotten: the definitions from the one
  // that raised on are dropped (a module keeps the members that ran), the
  // reply names them, and a later use of them is an unbound name, as in the
  // REPL; header chunks from that line on are handed out again. A
  // definition run again because a type was declared again is dropped alone,
  // with a notice, and the reply hands out what did not run after it, which
  // the front end executes as the Python of any reply. A cell that declared
  // types again and whose header failed leaves the session as it was.
  Reply failed(std::string_view where);

  const std::string& defs() const { return defs_.text(); }
  // The header chunks handed out so far.
  const std::unordered_set<std::string>& executed() const { return executed_; }
  // How many leading items of the definitions have been handed out.
  size_t def_items() const { return def_items_; }

 private:
  // What the last reply handed out, chunk by chunk in order: the last line
  // of each chunk in the reply's Python, and what it belongs to.
  struct Handed {
    enum class Kind { Header, Again, Item };
    size_t last_line = 0;
    Kind kind = Kind::Item;
    std::string chunk;  // of a header chunk
    repl::Part part;    // of a definition run again, or the item
    // Of a header chunk: the chunks it replaces, in force until it runs.
    std::vector<std::string> displaced;
  };
  struct Layout {
    std::vector<Handed> chunks;
    size_t first_item = 0;  // the first item handed out as new
    // The types the cell declared again, and the definitions as they were
    // before it (to put back when its header fails).
    std::vector<std::string> types;
    std::optional<repl::Definitions> before;
    size_t items_before = 0;
    // Such a cell's text and where its trailing expression begins in it.
    std::string cell;
    size_t expr_from = 0;
  };
  // One reply as it is built.
  struct Handing {
    std::string python;
    Layout layout;
    size_t lines = 0;
    std::unordered_set<std::string> rehanded;
    std::unordered_set<std::string> declared;  // modules the cell declares with `extern import`
    std::vector<std::string> added;            // header chunks this reply added to `executed_`
    std::vector<std::string> forgotten;        // and those it took out of it
  };
  struct ImportedName {
    std::string module;
    std::string name;  // what the import binds
  };
  // Hands out the header chunks of `program` not handed out yet, the parts
  // `again` before item `first` (run again), then the statements of the
  // items from `first` on.
  void hand_out(const repl::ProgramChunks& program, size_t first,
                const std::vector<repl::Part>& again, Handing& handing);
  // Analyses and compiles the trailing expression of `cell` (from offset
  // `from`) after the definitions and hands out its statement; the rendered
  // error when it fails.
  std::optional<std::string> hand_out_expression(std::string_view cell, size_t from,
                                                 Handing& handing);
  // After the definition run again at `failed` of the last reply raised:
  // drops it (and what needs it) and hands out what did not run after it.
  Reply hand_out_after(std::vector<Handed>::const_iterator failed);
  // An import chunk of a module that a cell declared with `extern import`.
  std::optional<ImportedName> user_import(std::string_view chunk) const;
  // Whether `python` uses `name` as a name of its own (not an attribute).
  static bool names_word(std::string_view python, std::string_view name);

  repl::Definitions defs_;
  size_t def_items_ = 0;
  Layout last_;
  // Why there is no Python to report on, when there is none.
  enum class NoReport { NoneYet, Reported, CellWithout };
  NoReport no_report_ = NoReport::NoneYet;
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
