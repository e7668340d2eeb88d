#include "repl/session.h"

#include <algorithm>
#include <variant>
#include <utility>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/parse.h"
#include "repl/chunks.h"
#include "repl/interrupt.h"
#include "repl/stopped.h"
#include "repl/text.h"

namespace repl {

namespace {

// Requests around a replay: a read of standard input fails at once (with an
// error that `input`'s end-of-input rule does not turn into an empty line, so
// that the definition is reported as not replayed), then reads as it was.
// The stand-in is compiled as the session's own code, whose frames a
// traceback leaves out.
constexpr std::string_view kQuietInput =
    "import sys as _ov_sys\n"
    "exec(compile('''class _ov_ReplayInput:\n"
    "    def readline(self, *_):\n"
    "        raise RuntimeError('standard input is not read again when definitions are replayed')\n"
    "    read = readline''', '<session>', 'exec'))\n"
    "_ov_stdin, _ov_sys.stdin = _ov_sys.stdin, _ov_ReplayInput()";
constexpr std::string_view kLoudInput = "_ov_sys.stdin = _ov_stdin";

}  // namespace

Session::Session(std::string python, std::ostream& out, std::ostream& err, CompileFn compile)
    : python_(std::move(python)), out_(out), err_(err), compile_(std::move(compile)) {}

std::optional<pid_t> Session::worker_pid() const {
  if (!worker_) return std::nullopt;
  return worker_->pid();
}

void Session::eval_entry(std::string_view entry) {
  auto parsed = orvel::parse(entry);
  if (!parsed) {
    print_compile_error(entry, parsed.error());
    return;
  }
  if (std::optional<std::string> refused = refuse_imports(entry, *parsed)) {
    err_ << *refused << "\n";
    err_.flush();
    return;
  }
  if (is_expression_entry(*parsed)) {
    eval_expression(entry, *parsed, entry, 0);
    return;
  }
  // A block that ends in an expression shows its value once its
  // definitions are in, as a cell does.
  const auto* last =
      parsed->items.empty() ? nullptr : std::get_if<parser::ast::Item::Expr>(&parsed->items.back());
  if (last == nullptr) {
    eval_definitions(entry, *parsed, entry);
    return;
  }
  const size_t start = item_begin(entry, *parsed, parsed->items.size() - 1);
  const std::string_view defs_part = entry.substr(0, start);
  const std::string_view expr_part = entry.substr(start);
  auto defs_parsed = orvel::parse(defs_part);
  auto expr_parsed = orvel::parse(expr_part);
  if (!defs_parsed) {
    print_compile_error(entry, defs_parsed.error());
    return;
  }
  if (!expr_parsed) {
    print_compile_error(expr_part, EntryPlace{entry, 0, start}, expr_parsed.error());
    return;
  }
  if (eval_definitions(defs_part, *defs_parsed, entry, &*parsed)) {
    eval_expression(expr_part, *expr_parsed, entry, start);
  }
}

void Session::eval_expression(std::string_view text, const parser::ast::Module& parsed,
                              std::string_view entry, size_t from) {
  const std::string source = join_source(defs_.text(), text);
  const orvel::Analysis analysis =
      analyze_joined(source, with_start(defs_.text_starts(), defs_.text().size() + 1), true);
  if (!analysis.errors.empty()) {
    err_ << render_type_errors(source,
                               EntryPlace{entry, entry_start(defs_.text(), true), from},
                               analysis.errors);
    err_.flush();
    return;
  }
  if (analysis.module) {
    const std::vector<std::string> fixed =
        defs_.fixed_later(analysis, analysis.module->items.size() - 1);
    if (!fixed.empty()) {
      err_ << fixed_later_error(source, EntryPlace{entry, entry_start(defs_.text(), true), from},
                                analysis, fixed);
      err_.flush();
      return;
    }
  }
  if (!analysis.holes.empty()) {
    print_compile_error(source, EntryPlace{entry, entry_start(defs_.text(), true), from},
                        orvel::unfilled_hole_error(analysis.holes.front()));
    return;
  }
  const Renamed code = defs_.code_of(text, parsed);
  const bool unit = trailing_expression_is_unit(analysis);
  const std::string program =
      unit ? join_source(defs_.code(), code.code) : print_program(defs_.code(), code.code);
  auto compiled =
      compile_(program, with_start(defs_.code_starts(), defs_.code().size() + 1));
  if (!compiled) {
    err_ << render_compiled_error(program, entry_start(defs_.code(), unit), code, entry, from,
                                  compiled.error())
         << "\n";
    err_.flush();
    return;
  }
  const size_t def_items = compiled->items.empty() ? 0 : compiled->items.size() - 1;
  const size_t ran = run_program(*compiled, def_items, false).items;
  if (ran < def_items) keep_definitions(ran);
}

bool Session::eval_definitions(std::string_view text, const parser::ast::Module& parsed_text,
                               std::string_view entry, const parser::ast::Module* whole) {
  const parser::ast::Module* parsed_entry = &parsed_text;
  // Declarations made again replace the earlier ones; a refused entry puts
  // them back.
  const size_t worker_before = worker_items_;
  Entering entering(defs_, text, parsed_text);
  Replaced& replaced = entering.replaced;
  worker_items_ -= removed_below(replaced.items, worker_items_);
  auto refuse = [&] {
    if (entering.restore(defs_)) worker_items_ = worker_before;
    return false;
  };
  // A decoder that only the block's expression reads at a type of its own
  // checks with it, as in a file.
  bool shown_last = false;
  if (whole != nullptr && (entering.analysis.errors.empty()
                               ? entering.check_kinds_with(defs_, entry)
                               : entering.check_with(defs_, entry))) {
    text = entry;
    parsed_entry = whole;
    shown_last = true;
  }
  const std::string& source = entering.source;
  const orvel::Analysis& analysis = entering.analysis;
  if (!analysis.errors.empty()) {
    err_ << render_type_errors(source,
                               EntryPlace{entry, entry_start(defs_.text(), true), 0},
                               analysis.errors);
    err_.flush();
    return refuse();
  }
  const parser::ast::Module& parsed = *parsed_entry;
  const size_t entry_items = parsed.items.size();
  if (analysis.module && analysis.module->items.size() >= entry_items) {
    const std::vector<std::string> fixed =
        defs_.fixed_later(analysis, analysis.module->items.size() - entry_items);
    if (!fixed.empty()) {
      err_ << fixed_later_error(source, EntryPlace{entry, entry_start(defs_.text(), true), 0},
                                analysis, fixed);
      err_.flush();
      return refuse();
    }
  }

  err_ << replaced.notes;
  err_.flush();
  // The types are shown before the program runs, and even when it fails to
  // compile.
  out_ << type_lines(analysis, entry_items);
  out_.flush();
  if (!analysis.holes.empty()) {
    print_compile_error(source, EntryPlace{entry, entry_start(defs_.text(), true), 0},
                        orvel::unfilled_hole_error(analysis.holes.front()));
    return refuse();
  }
  const Renamed code = defs_.code_of(text, parsed);
  const std::string program = join_source(defs_.code(), code.code);
  auto compiled =
      compile_(program, with_start(defs_.code_starts(), defs_.code().size() + 1));
  if (!compiled) {
    err_ << render_compiled_error(program, entry_start(defs_.code(), true), code, entry, 0,
                                  compiled.error())
         << "\n";
    err_.flush();
    return refuse();
  }
  if (shown_last && !compiled->items.empty()) compiled->items.back().clear();
  const size_t total = compiled->items.size();
  const size_t def_items = total > entry_items ? total - entry_items : 0;
  RunAgain again;
  again.types = replaced.changed_types;
  again.parts = entering.run_again(def_items);
  const Ran ran = run_program(*compiled, def_items, true, &again);
  // Once the entry is in, what used a module it declares again is entered
  // again after it.
  auto taken_in = [&](bool kept) {
    run_moved(replaced);
    return kept;
  };
  if (ran.failed_again) {
    // The types declared again are the worker's now, and earlier
    // definitions have run again: the entry is in, whatever fails next.
    defs_.append(text, code.code, parsed);
    defs_.note_kinds(analysis);
    const Rest rest = run_after_failures(ran, again, def_items);
    return taken_in(end_entry(rest.ran.items, rest.entry_first, rest.total, true));
  }
  if (ran.items >= total) {
    defs_.append(text, code.code, parsed);
    defs_.note_kinds(analysis);
    return taken_in(true);
  }
  if (ran.items == def_items && ran.member.value_or(0) == 0 &&
      !(ran.header && !again.types.empty())) {
    // The worker has run the definitions without the replaced items: of
    // those put back, it has run the ones before the first of them.
    const size_t same = replaced.items.empty() ? worker_items_ : replaced.items.front();
    refuse();
    worker_items_ = std::min(worker_items_, same);
    std::vector<Part> parts;
    for (size_t i = 0; i < parsed.items.size(); ++i) parts.push_back(Part{i, std::nullopt});
    err_ << not_kept_notice(part_names(parsed.items, parts, false));
    err_.flush();
    return false;
  }
  defs_.append(text, code.code, parsed);
  defs_.note_kinds(analysis);
  return taken_in(
      end_entry(ran.items, def_items, total, ran.header && !again.types.empty(), ran.member));
}

void Session::run_moved(const Replaced& replaced) {
  if (replaced.moved.empty()) return;
  const EnteredAgain entered = enter_again(defs_, replaced.moved);
  worker_items_ -= removed_below(entered.dropped, worker_items_);
  err_ << entered.notes;
  err_.flush();
  if (entered.count == 0) return;
  auto compiled = compile_(defs_.code(), defs_.code_starts());
  if (!compiled) {
    // What is left checks; should it not compile, those entered again go.
    print_compile_error(defs_.code(), compiled.error());
    keep_definitions(entered.first);
    return;
  }
  const size_t total = compiled->items.size();
  const Ran ran = run_program(*compiled, entered.first, true);
  if (ran.items >= total) {
    err_ << modules_again_notice(definition_names(entered.first, total, false), replaced.modules);
    err_.flush();
    return;
  }
  cut_back(Part{ran.items, ran.items < entered.first ? std::nullopt : ran.member}, entered.first);
}

bool Session::end_entry(size_t ran, size_t entry_first, size_t total, bool keep_types,
                        std::optional<size_t> member) {
  if (ran >= total) return true;
  if (ran < entry_first || !keep_types) {
    // Definitions replayed in a new worker that did not run were named
    // whole already.
    cut_back(Part{ran, ran < entry_first ? std::nullopt : member}, entry_first);
    return false;
  }
  // The classes of the entry's types are in place, and earlier definitions
  // have run again with them: the types stay.
  cut_entry(ran, entry_first);
  return false;
}

Session::Rest Session::run_after_failures(Ran ran, RunAgain& again, size_t entry_first) {
  size_t total = 0;
  while (ran.failed_again) {
    const Dropped dropped =
        drop_not_run_again(defs_, {*ran.failed_again}, again.types, entry_first, &again.parts);
    worker_items_ -= removed_below(dropped.items, worker_items_);
    entry_first -= removed_below(dropped.items, entry_first);
    err_ << dropped.notes;
    err_.flush();
    auto compiled = compile_(defs_.code(), defs_.code_starts());
    if (!compiled) {
      // What is left checks; should it not compile, the entry goes.
      print_compile_error(defs_.code(), compiled.error());
      return Rest{Ran{entry_first, true, std::nullopt, std::nullopt}, entry_first, entry_first + 1};
    }
    total = compiled->items.size();
    ran = run_program(*compiled, entry_first, true, &again);
  }
  if (!again.parts.empty() && worker_) {
    // Stopped before they ran again (a Ctrl-C): what they hold may be made
    // of the old classes, so they go too.
    const Dropped dropped =
        drop_not_run_again(defs_, std::move(again.parts), again.types, entry_first);
    again.parts.clear();
    worker_items_ -= removed_below(dropped.items, worker_items_);
    entry_first -= removed_below(dropped.items, entry_first);
    total -= dropped.items.size();
    ran.items = std::min(ran.items, entry_first);
    err_ << dropped.notes;
    err_.flush();
  }
  return Rest{ran, entry_first, total};
}

void Session::cut_entry(size_t from, size_t entry_first) {
  err_ << cut_entry_notice(defs_, from, entry_first);
  worker_items_ = std::min(worker_items_, from);
  const Dropped dropped = drop_entry_from(defs_, from, entry_first);
  worker_items_ -= removed_below(dropped.items, worker_items_);
  err_ << dropped.notes;
  err_.flush();
}

void Session::type_query(std::string_view argument) {
  if (argument.empty()) {
    out_ << "usage: :type <expression>\n";
    return;
  }
  const std::string source = join_source(defs_.text(), argument);
  const orvel::Analysis analysis =
      analyze_joined(source, with_start(defs_.text_starts(), defs_.text().size() + 1));
  if (!analysis.errors.empty()) {
    err_ << render_type_errors(source,
                               EntryPlace{argument, entry_start(defs_.text(), true), 0},
                               analysis.errors);
    err_.flush();
    return;
  }
  if (std::optional<std::string> ty = trailing_expression_type(analysis)) {
    out_ << argument << " : " << *ty << "\n";
  } else {
    out_ << "(could not determine a type — is `" << argument << "` an expression?)\n";
  }
}

void Session::reset() {
  defs_.clear();
  drop_worker();
  out_ << "(session reset)\n";
}

Session::Ran Session::run_program(const ProgramChunks& program, size_t def_items,
                                  bool entry_defines, RunAgain* again) {
  const size_t total = program.items.size();
  Ran result{def_items, false, std::nullopt, std::nullopt};
  worker_items_ = std::min(worker_items_, def_items);
  const std::vector<Displaced> displaced = forget_replaced(program, executed_);
  forget_readers_of_new_classes(program, executed_);
  const bool has_work =
      std::any_of(program.header.begin(), program.header.end(),
                  [this](const std::string& chunk) { return executed_.count(chunk) == 0; }) ||
      (again != nullptr &&
       std::any_of(again->parts.begin(), again->parts.end(),
                   [this](const Part& part) { return part.item < worker_items_; })) ||
      std::any_of(program.items.begin() + static_cast<std::ptrdiff_t>(worker_items_),
                  program.items.end(), [](const auto& chunks) { return !chunks.empty(); });
  if (!has_work) {
    if (worker_) worker_items_ = entry_defines ? total : def_items;
    return Ran{total, true, std::nullopt, std::nullopt};
  }
  // Ctrl-C while the entry was being compiled: it does not run at all.
  if (interrupt_requested()) {
    for (const Displaced& old : displaced) executed_.insert(old.chunk);
    out_ << "KeyboardInterrupt\n";
    out_.flush();
    return result;
  }

  bool reported = false;
  bool restarted = false;
  // A worker that died since the last entry is replaced before the entry
  // runs; the entry itself has not run yet, so it runs in the new one.
  if (worker_) exchange("", reported);
  if (!worker_) {
    auto started = Worker::start(python_);
    if (!started) {
      err_ << (reported ? "cannot restart python worker: " : "cannot start python worker: ")
           << started.error().text << "\n";
      return result;
    }
    worker_.emplace(std::move(started).value());
    note_worker(worker_->pid());
    // A Ctrl-C while the worker started stopped nothing: the worker held it
    // back, and the entry runs as it would have without it.
    clear_interrupts();
    if (started_before_ && def_items > 0) {
      err_ << "(python worker restarted — definitions re-executed to rebuild state)\n";
      err_.flush();
      restarted = true;
    }
    started_before_ = true;
  }

  for (size_t h = 0; h < program.header.size(); ++h) {
    const std::string& chunk = program.header[h];
    if (executed_.count(chunk) != 0) continue;
    const std::optional<bool> ran = exchange(chunk, reported);
    if (ran && !*ran) {
      // What this chunk and those after it were to replace is still in force.
      for (const Displaced& old : displaced) {
        if (old.by >= h) executed_.insert(old.chunk);
      }
    }
    if (!ran || !*ran) return result;
    executed_.insert(chunk);
  }
  result.header = true;
  if (again != nullptr && !again->parts.empty()) {
    // A new worker runs every definition anyway.
    std::optional<parser::ast::Module> parsed;
    if (auto names = parse_joined(defs_.text(), defs_.text_starts())) parsed = std::move(*names);
    size_t done = 0;
    for (; done < again->parts.size(); ++done) {
      const Part part = again->parts[done];
      if (part.item >= worker_items_ || part.item >= total) {
        done = again->parts.size();
        break;
      }
      const auto [first, last] = part_chunks(program, part);
      for (size_t c = first; c < last; ++c) {
        const std::optional<bool> ran = exchange(program.items[part.item][c], reported);
        if (!ran || !*ran) {
          again->parts.erase(again->parts.begin(),
                             again->parts.begin() + static_cast<std::ptrdiff_t>(done + 1));
          result.items = part.item;
          result.failed_again = part;
          return result;
        }
      }
      if (parsed) {
        for (std::string& name : part_names(parsed->items, {part}, false)) {
          if (std::find(again->ran.begin(), again->ran.end(), name) == again->ran.end()) {
            again->ran.push_back(std::move(name));
          }
        }
        for (std::string& name : part_names(parsed->items, {part}, true)) {
          if (std::find(again->reset.begin(), again->reset.end(), name) == again->reset.end()) {
            again->reset.push_back(std::move(name));
          }
        }
      }
    }
    again->parts.clear();
  }
  if (again != nullptr) {
    err_ << run_again_notice(again->ran, again->reset, again->types);
    err_.flush();
    again->ran.clear();
    again->reset.clear();
  }
  // Definitions run again in a new worker must not read the user's next
  // lines: while they are replayed, standard input is empty for them.
  const size_t replay_from = worker_items_;
  bool quiet_input = false;
  auto set_quiet_input = [&](bool quiet) {
    if (quiet == quiet_input || !worker_) return;
    quiet_input = quiet;
    exchange(quiet ? kQuietInput : kLoudInput, reported);
  };
  if (restarted && replay_from < def_items) set_quiet_input(true);
  for (size_t i = worker_items_; i < total; ++i) {
    if (i == def_items && quiet_input) {
      set_quiet_input(false);
      report_reset(replay_from, def_items);
    }
    const std::vector<std::string>& chunks = program.items[i];
    for (size_t c = 0; c < chunks.size(); ++c) {
      const std::optional<bool> ran = exchange(chunks[c], reported);
      if ((!ran || !*ran) && quiet_input) {
        set_quiet_input(false);
        report_reset(replay_from, i);
        report_unreplayed(i, def_items);
      }
      if (!ran || !*ran) {
        result.items = i;
        result.member = member_of(program, i, c);
        return result;
      }
      if (c + 1 < chunks.size() && interrupt_requested()) {
        out_ << "KeyboardInterrupt\n";
        out_.flush();
        result.items = i;
        result.member = member_of(program, i, c + 1);
        return result;
      }
    }
    if (i < def_items || entry_defines) worker_items_ = i + 1;
    if (i + 1 == total && quiet_input) {
      set_quiet_input(false);
      report_reset(replay_from, def_items);
    }
    if (i + 1 < total && interrupt_requested()) {
      out_ << "KeyboardInterrupt\n";
      out_.flush();
      result.items = i + 1;
      return result;
    }
  }
  result.items = total;
  return result;
}

std::optional<bool> Session::exchange(std::string_view code, bool& reported) {
  out_.flush();
  auto reply = worker_->exchange(code, out_);
  if (reply) return *reply;
  // With nowhere to show what it prints, the worker has nothing left to do.
  if (reply.error().kind == IoError::Kind::OutputClosed) {
    drop_worker();
    return std::nullopt;
  }
  err_ << (reported ? "python worker failed again: " : "python worker error: ")
       << reply.error().text << "\n";
  err_.flush();
  reported = true;
  drop_worker();
  return std::nullopt;
}

std::vector<std::string> Session::definition_names(size_t from, size_t to,
                                                  bool mutable_only) const {
  auto parsed = parse_joined(defs_.text(), defs_.text_starts());
  if (!parsed) return {};
  std::vector<Part> parts;
  for (size_t i = from; i < to && i < parsed->items.size(); ++i) parts.push_back(Part{i, {}});
  return part_names(parsed->items, parts, mutable_only);
}

void Session::report_unreplayed(size_t failed, size_t def_items) {
  const std::vector<std::string> names = definition_names(failed, def_items, false);
  if (names.empty()) return;
  err_ << "(could not re-execute the definitions of " << name_list(names)
       << " in the new worker: they are dropped)\n";
  err_.flush();
}

void Session::report_reset(size_t from, size_t to) {
  const std::vector<std::string> names = definition_names(from, to, true);
  if (names.empty()) return;
  err_ << "(the restart set `let mut` values back to their definitions: " << name_list(names)
       << ")\n";
  err_.flush();
}

void Session::keep_definitions(size_t count) {
  worker_items_ = std::min(worker_items_, defs_.keep_checked(count));
}

void Session::cut_back(const Part& stop, size_t named_from) {
  const Kept kept = keep_before(defs_, stop, named_from);
  // A module cut back to its members has run them in this worker.
  worker_items_ = kept.partly ? kept.items : std::min(worker_items_, kept.items);
  err_ << kept.notice;
  err_.flush();
}

void Session::print_compile_error(std::string_view source, const orvel::CompileError& error) {
  err_ << render_compile_error(source, error) << "\n";
  err_.flush();
}

void Session::print_compile_error(std::string_view program, const EntryPlace& place,
                                  const orvel::CompileError& error) {
  err_ << render_compile_error(program, place, error) << "\n";
  err_.flush();
}

Session::~Session() {
  worker_.reset();
  note_worker(-1);
}

void Session::drop_worker() {
  worker_.reset();
  note_worker(-1);
  executed_.clear();
  worker_items_ = 0;
}

}  // namespace repl
