#pragma once
// One session of the read-eval-print loop: the definitions entered so far as
// Orvel source, what the current worker has run of them, and the worker
// itself. Each entry is analysed and compiled together with the definitions;
// the worker runs the header chunks it has not run yet (imports, runtime and
// type classes) and the statements of the items it has not run yet, counted
// by position in the program: the definitions it lacks (all of them in a
// fresh worker), then the entry's own items.
//
// A definition is kept only when its statements ran: when an entry fails
// part-way (an exception, Ctrl-C, a worker that dies), the definitions are
// cut back to the items before the failing one. An entry that declares types
// again runs the earlier definitions that may hold their values again; one
// of those that fails is dropped alone (with what no longer checks without
// it), the user is told, and the rest runs. An entry that declares a nested
// module again takes out what used the old one and enters it again after
// itself, to run against the new module; what no longer checks is dropped
// and named. An entry that would make a number computed earlier as an int a
// float (as a file holding both would) is refused: the value has run.
//
// The loop's dialogue (type lines, results, notices) and the worker's
// output go to `out`; rendered diagnostics and worker failures go to `err`.

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "repl/definitions.h"
#include "repl/entries.h"
#include "repl/fd_io.h"
#include "repl/program.h"
#include "repl/worker.h"
#include "support/result.h"
#include "types/errors.h"

namespace repl {

class Session {
 public:
  // `python` is the interpreter command found at start-up; `compile` turns a
  // whole program into its chunks (`session_compiler()` outside tests).
  Session(std::string python, std::ostream& out, std::ostream& err, CompileFn compile);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Evaluates one entry: an expression is printed (unless it has unit type),
  // definitions are remembered and their types shown. Errors are rendered and
  // leave the session as it was.
  void eval_entry(std::string_view entry);

  // `:type A`: the inferred type of an expression; runs nothing.
  void type_query(std::string_view argument);

  // `:reset`: forgets the definitions and drops the worker.
  void reset();

  // What running a program did.
  struct Ran {
    // How many leading items of the program count as run: all of them on
    // success; the index of the item that failed; or `def_items` when
    // nothing could run (no worker could start).
    std::size_t items = 0;
    // The header ran: the program's classes are the worker's.
    bool header = false;
    // A definition run again that raised (or ended the worker); nothing
    // after it ran.
    std::optional<Part> failed_again;
    // Of a nested module at `items`, the member that stopped: those before
    // it ran.
    std::optional<std::size_t> member;
  };

  // Runs what the worker has not run of `program`, whose first `def_items`
  // items are definitions (the others belong to the entry, and are
  // definitions too when `entry_defines`), starting or replacing the worker
  // as needed. The parts of `again` that the worker has run before run again
  // first, after the header (their values may be made of classes that a type
  // declared again replaced); each leaves `again.parts` as it runs, and the
  // user is told which ran once all have.
  Ran run_program(const ProgramChunks& program, std::size_t def_items, bool entry_defines,
                  RunAgain* again = nullptr);

  const std::string& python() const { return python_; }
  const std::string& defs() const { return defs_.text(); }
  // The header chunks that the current worker has run.
  const std::unordered_set<std::string>& executed() const { return executed_; }
  // How many leading definition items the current worker has run.
  std::size_t worker_items() const { return worker_items_; }
  bool has_worker() const { return worker_.has_value(); }
  // Whether the loop's output has failed (its reader is gone): nothing more
  // can be shown, so the loop ends.
  bool output_lost() const { return out_.fail(); }
  // The worker's process id, for tests that end it from outside.
  std::optional<pid_t> worker_pid() const;

 private:
  void print_compile_error(std::string_view source, const orvel::CompileError& error);
  void print_compile_error(std::string_view program, const EntryPlace& place,
                           const orvel::CompileError& error);
  // The two kinds of entry (a block may hold definitions, then an
  // expression whose place in the entry is `place.from`). Definitions report
  // whether all of them were kept. A block's definitions (`whole` its parse)
  // that check only with its expression are taken with it, the expression
  // as a statement among them that does not run: it is shown after them.
  bool eval_definitions(std::string_view text, const parser::ast::Module& parsed,
                        std::string_view entry, const parser::ast::Module* whole = nullptr);
  void eval_expression(std::string_view text, const parser::ast::Module& parsed,
                       std::string_view entry, std::size_t from);
  // Dropping the worker forgets what it ran, so a new one is given every
  // definition again.
  void drop_worker();
  // Keeps the first `count` items of the definitions, cutting back further
  // while what is left does not check on its own (an item may name a later
  // one).
  void keep_definitions(std::size_t count);
  // After a run stopped at `stop`: keeps the definitions before it (a
  // module with its members that ran), saying which of those from item
  // `named_from` on are not kept.
  void cut_back(const Part& stop, std::size_t named_from);
  // After a definition run again failed (`ran`): drops it and what no
  // longer checks without it, saying so, and runs the rest, until none
  // fails. The entry (its items from `entry_first` on) is among the
  // definitions already.
  struct Rest {
    Ran ran;                      // what the last run did
    std::size_t entry_first = 0;  // where the entry's items now begin
    std::size_t total = 0;        // how many items the definitions now have
  };
  Rest run_after_failures(Ran ran, RunAgain& again, std::size_t entry_first);
  // The end of an entry already among the definitions (its items from
  // `entry_first` on, of `total`) whose run reached item `ran`: it is kept
  // when all ran, else cut back. Reports whether all was kept.
  // `member`: of a nested module at `ran`, the member that stopped.
  bool end_entry(std::size_t ran, std::size_t entry_first, std::size_t total, bool keep_types,
                 std::optional<std::size_t> member = std::nullopt);
  // Enters again, after the entry, the definitions that used the modules it
  // declares again, and runs them; says which ran, and which no longer
  // check or did not run.
  void run_moved(const Replaced& replaced);
  // Cuts back the entry at its item `from` (its items begin at
  // `entry_first`): its definitions from that one on are dropped, but not
  // its type (and measure) declarations, whose classes are in place.
  void cut_entry(std::size_t from, std::size_t entry_first);
  // The names bound by the `let` items from `from` to `to` of the
  // definitions (only `let mut` ones when `mutable_only`).
  std::vector<std::string> definition_names(std::size_t from, std::size_t to,
                                            bool mutable_only) const;
  // After a restart: the definitions that could not run again (from the
  // one that failed on), and the `let mut` values that started again.
  void report_unreplayed(std::size_t failed, std::size_t def_items);
  void report_reset(std::size_t from, std::size_t to);
  // One exchange; a failed one is reported (once per entry), drops the
  // worker and yields nothing.
  std::optional<bool> exchange(std::string_view code, bool& reported);

  std::string python_;
  Definitions defs_;
  std::unordered_set<std::string> executed_;
  std::size_t worker_items_ = 0;
  std::optional<Worker> worker_;
  bool started_before_ = false;  // some worker was started in this session
  std::ostream& out_;
  std::ostream& err_;
  CompileFn compile_;
};

}  // namespace repl
