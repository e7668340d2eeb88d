#pragma once
// One session of the read-eval-print loop: the definitions entered so far as
// Orvel source, the Python chunks that the current worker has run, and the
// worker itself. Each entry is analysed and compiled together with the
// definitions; only the chunks the worker has not run yet are sent to it.
//
// The loop's dialogue (type lines, results, notices) goes to `out`; rendered
// diagnostics and worker failures go to `err`.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "repl/entries.h"
#include "repl/fd_io.h"
#include "repl/worker.h"
#include "support/result.h"
#include "types/errors.h"

namespace repl {

// What running a program's chunks produced: the worker's output, and whether
// every new chunk reached a live worker (only then may they count as run).
struct ProgramRun {
  std::string output;
  bool complete = false;
};

class Session {
 public:
  // `python` is the interpreter command found at start-up; `compile` turns a
  // whole program into Python (the library's compile outside tests).
  Session(std::string python, std::ostream& out, std::ostream& err, CompileFn compile);

  // Evaluates one entry: an expression is printed (unless it has unit type),
  // definitions are remembered and their types shown. Errors are rendered and
  // leave the session as it was.
  void eval_entry(std::string_view entry);

  // `:type A`: the inferred type of an expression; runs nothing.
  void type_query(std::string_view argument);

  // `:reset`: forgets the definitions and drops the worker.
  void reset();

  // Runs the chunks not yet run, restarting a worker that failed once (and
  // replaying the definitions into the new one).
  ProgramRun run_program(const std::vector<std::string>& chunks);

  // One exchange with the worker, starting it first when absent. A failed
  // exchange drops the worker.
  support::Result<std::string, IoError> try_exec(std::string_view code);

  // Prints each error rendered against `source` on the error stream.
  void render_errors(std::string_view source, const std::vector<types::TypeError>& errors);

  const std::string& python() const { return python_; }
  const std::string& defs() const { return defs_; }
  const std::unordered_set<std::string>& executed() const { return executed_; }
  bool has_worker() const { return worker_.has_value(); }
  // The worker's process id, for tests that end it from outside.
  std::optional<pid_t> worker_pid() const;

 private:
  void print_compile_error(std::string_view source, const orvel::CompileError& error);
  void print_output(const std::string& output);
  // Dropping the worker forgets what it ran: `executed` only ever describes
  // the live worker, so a new one is given every definition again.
  void drop_worker();

  std::string python_;
  std::string defs_;
  std::unordered_set<std::string> executed_;
  std::optional<Worker> worker_;
  std::ostream& out_;
  std::ostream& err_;
  CompileFn compile_;
};

}  // namespace repl
