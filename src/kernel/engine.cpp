#include "kernel/engine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/parse.h"
#include "repl/chunks.h"
#include "repl/frame.h"
#include "repl/stopped.h"
#include "repl/text.h"

namespace kernel {

namespace {

using repl::IoError;

}  // namespace

Reply Reply::ok(std::string text, std::string python) {
  return Reply{Status::Ok, std::move(text), std::move(python)};
}

Reply Reply::error(std::string text) { return Reply{Status::Error, std::move(text), {}}; }

support::Result<std::string, IoError> Reply::encode() const {
  std::string bytes;
  for (std::string_view field : {std::string_view(status == Status::Ok ? "ok" : "error"),
                                 std::string_view(text), std::string_view(python)}) {
    auto framed = repl::encode_frame(field);
    if (!framed) return support::err(std::move(framed).error());
    bytes += *framed;
  }
  return bytes;
}

Engine::Engine(repl::CompileFn compile) : compile_(std::move(compile)) {}

Reply Engine::handle(std::string_view op, std::string_view cell) {
  if (op == "failed") return failed(cell);
  if (op == "eval") return eval(cell);
  if (op == "type") return type_query(cell);
  return Reply::error("unknown op `" + std::string(op) + "`");
}

void Engine::hand_out(const repl::ProgramChunks& program, size_t first,
                      const std::vector<repl::Part>& again, Handing& handing) {
  // What has been handed out is decided by position in the program, so a
  // re-entered definition is handed out again. An import of a user's module
  // goes out again with every cell whose Python names it: a failed import is
  // then retried where it matters, and costs nothing once the module is
  // loaded.
  std::vector<std::pair<const std::string*, Handed>> chunks;
  std::string body;
  for (const repl::Part& part : again) {
    if (part.item >= first) break;
    const auto [from, to] = repl::part_chunks(program, part);
    for (size_t c = from; c < to; ++c) {
      chunks.emplace_back(&program.items[part.item][c],
                          Handed{0, Handed::Kind::Again, {}, part, {}});
    }
  }
  for (size_t i = first; i < program.items.size(); ++i) {
    for (size_t c = 0; c < program.items[i].size(); ++c) {
      chunks.emplace_back(&program.items[i][c],
                          Handed{0, Handed::Kind::Item, {},
                                 repl::Part{i, repl::member_of(program, i, c)}, {}});
    }
  }
  for (const auto& entry : chunks) body.append(*entry.first).push_back('\n');
  const std::vector<repl::Displaced> displaced = repl::forget_replaced(program, executed_);
  for (const repl::Displaced& old : displaced) handing.forgotten.push_back(old.chunk);
  repl::forget_readers_of_new_classes(program, executed_);
  std::vector<std::pair<const std::string*, Handed>> header;
  for (size_t h = 0; h < program.header.size(); ++h) {
    const std::string& chunk = program.header[h];
    bool send = executed_.count(chunk) == 0;
    if (!send) {
      const std::optional<ImportedName> import = user_import(chunk);
      send = import && handing.rehanded.count(chunk) == 0 &&
             (handing.declared.count(import->module) != 0 || names_word(body, import->name));
    }
    if (!send) continue;
    handing.rehanded.insert(chunk);
    if (executed_.insert(chunk).second) handing.added.push_back(chunk);
    Handed handed{0, Handed::Kind::Header, chunk, {}, {}};
    for (const repl::Displaced& old : displaced) {
      if (old.by == h) handed.displaced.push_back(old.chunk);
    }
    header.emplace_back(&chunk, std::move(handed));
  }
  chunks.insert(chunks.begin(), std::make_move_iterator(header.begin()),
                std::make_move_iterator(header.end()));
  // Each chunk on lines of its own, as `blob_of_new` joins them.
  for (auto& [chunk, handed] : chunks) {
    handing.lines += 1 + static_cast<size_t>(std::count(chunk->begin(), chunk->end(), '\n'));
    handed.last_line = handing.lines;
    handing.layout.chunks.push_back(std::move(handed));
    handing.python.append(*chunk).push_back('\n');
  }
}

Reply Engine::eval(std::string_view cell) {
  // A failure report speaks of the last reply that handed out Python: a
  // refused cell changes nothing and leaves that claim standing; an accepted
  // one sets its own.
  auto parsed = orvel::parse(cell);
  if (!parsed) return Reply::error(repl::render_compile_error(cell, parsed.error()));
  if (std::optional<std::string> refused = repl::refuse_imports(cell, *parsed)) {
    return Reply::error(std::move(*refused));
  }

  // The cell's trailing bare expression, if any, is evaluated after its
  // definitions.
  std::string_view defs_part = cell;
  std::optional<std::string_view> expr_part;
  size_t expr_from = 0;
  size_t def_items = parsed->items.size();
  if (!parsed->items.empty() &&
      std::holds_alternative<parser::ast::Item::Expr>(parsed->items.back())) {
    expr_from = repl::item_begin(cell, *parsed, parsed->items.size() - 1);
    defs_part = cell.substr(0, expr_from);
    expr_part = cell.substr(expr_from);
    --def_items;
  }

  std::string text;
  Handing handing;
  // The cell's definitions join the session's at once, for its expression
  // to see them; a cell that fails takes them back, leaving the session as
  // it was without a copy of it per cell.
  repl::Definitions& defs = defs_;
  std::optional<repl::Definitions::Appended> appended;
  // Declarations made again replace the earlier ones (the session's copy is
  // kept then, to put back when the cell is refused).
  repl::Entering* entering_now = nullptr;  // while the definitions are taken in
  std::optional<repl::Definitions> before;
  size_t handed = def_items_;
  size_t new_items = def_items_;
  auto reject = [&](Reply reply) {
    for (const std::string& chunk : handing.added) executed_.erase(chunk);
    executed_.insert(handing.forgotten.begin(), handing.forgotten.end());
    if (entering_now != nullptr && entering_now->restore(defs)) return reply;
    if (before) {
      defs = std::move(*before);
    } else if (appended) {
      defs.take_back(std::move(*appended));
    }
    return reply;
  };
  handing.layout.first_item = def_items_;

  if (!repl::is_blank(defs_part)) {
    auto defs_parsed = orvel::parse(defs_part);
    if (!defs_parsed) return Reply::error(repl::render_compile_error(cell, defs_parsed.error()));
    for (const parser::ast::Item& item : defs_parsed->items) {
      if (const auto* import = std::get_if<parser::ast::Item::ExternImport>(&item)) {
        std::string dotted;
        for (const std::string& segment : import->module) {
          if (!dotted.empty()) dotted.push_back('.');
          dotted += segment;
        }
        handing.declared.insert(std::move(dotted));
      }
    }
    repl::Entering entering(defs, defs_part, *defs_parsed);
    handed -= repl::removed_below(entering.replaced.items, handed);
    entering_now = &entering;
    std::vector<std::string>& changed_types = entering.replaced.changed_types;
    const parser::ast::Module* defs_module = &*defs_parsed;
    // Definitions whose types only the trailing expression fixes (a decoder
    // it reads at a type of its own) check with it, as in a file. The
    // expression then stays among them, as a statement, for later cells to
    // check too; it is shown after them rather than run with them.
    bool shown_last = false;
    if (expr_part && (entering.analysis.errors.empty() ? entering.check_kinds_with(defs, cell)
                                                       : entering.check_with(defs, cell))) {
      defs_part = cell;
      defs_module = &*parsed;
      ++def_items;
      shown_last = true;
    }
    const std::string& source = entering.source;
    const orvel::Analysis& analysis = entering.analysis;
    if (!analysis.errors.empty()) {
      return reject(Reply::error(repl::render_type_errors(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), 0},
          analysis.errors)));
    }
    if (analysis.module && analysis.module->items.size() >= def_items) {
      const std::vector<std::string> fixed =
          defs.fixed_later(analysis, analysis.module->items.size() - def_items);
      if (!fixed.empty()) {
        return reject(Reply::error(repl::fixed_later_error(
            source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), 0}, analysis,
            fixed)));
      }
    }
    text = entering.replaced.notes + repl::type_lines(analysis, def_items);
    if (!analysis.holes.empty()) {
      return reject(Reply::error(repl::render_compile_error(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), 0},
          orvel::unfilled_hole_error(analysis.holes.front()))));
    }
    const repl::Renamed code = defs.code_of(defs_part, *defs_module);
    const std::string program = repl::join_source(defs.code(), code.code);
    auto compiled =
        compile_(program, repl::with_start(defs.code_starts(), defs.code().size() + 1));
    if (!compiled) {
      return reject(Reply::error(repl::render_compiled_error(
          program, repl::entry_start(defs.code(), true), code, cell, 0, compiled.error())));
    }
    if (shown_last && !compiled->items.empty()) compiled->items.back().clear();
    handing.layout.first_item = handed;
    const size_t earlier =
        compiled->items.size() > def_items ? compiled->items.size() - def_items : 0;
    const size_t first = std::min(handed, compiled->items.size());
    std::vector<repl::Part> again = entering.run_again(earlier);
    // Only those handed out before go out again: the front end is told which.
    again.erase(std::lower_bound(again.begin(), again.end(), repl::Part{first, std::nullopt}),
                again.end());
    hand_out(*compiled, first, again, handing);
    if (analysis.module) {
      text += repl::run_again_notice(repl::part_names(analysis.module->items, again, false),
                                     repl::part_names(analysis.module->items, again, true),
                                     changed_types);
    }
    if (!changed_types.empty()) {
      handing.layout.types = std::move(changed_types);
      handing.layout.items_before = def_items_;
    }
    new_items = compiled->items.size();
    appended = defs.append(defs_part, code.code, *defs_module);
    defs.note_kinds(analysis);
    before = std::move(entering.before);
    entering_now = nullptr;
    // What used a module the cell declares again is entered again after it,
    // to run against the new module.
    if (!entering.replaced.moved.empty()) {
      const repl::EnteredAgain entered = repl::enter_again(defs, entering.replaced.moved);
      text += entered.notes;
      new_items -= repl::removed_below(entered.dropped, new_items);
      if (entered.count > 0) {
        auto again_compiled = compile_(defs.code(), defs.code_starts());
        if (!again_compiled) {
          return reject(
              Reply::error(repl::render_compile_error(defs.code(), again_compiled.error())));
        }
        hand_out(*again_compiled, entered.first, {}, handing);
        new_items = again_compiled->items.size();
        if (auto now = repl::parse_joined(defs.text(), defs.text_starts())) {
          std::vector<repl::Part> parts;
          for (size_t i = entered.first; i < new_items; ++i) parts.push_back(repl::Part{i, {}});
          text += repl::modules_again_notice(repl::part_names(now->items, parts, false),
                                             entering.replaced.modules);
        }
      }
    }
  }

  if (expr_part) {
    if (std::optional<std::string> error = hand_out_expression(cell, expr_from, handing)) {
      return reject(Reply::error(std::move(*error)));
    }
  }

  // A reply field must fit an eight-digit frame; a cell whose reply cannot be
  // sent is rejected whole.
  for (const std::string* field : {&text, &handing.python}) {
    if (field->size() > repl::kMaxFramePayload) {
      return reject(Reply::error("the reply to this cell is too large to send (" +
                                 std::to_string(field->size()) + " bytes)"));
    }
  }
  def_items_ = new_items;
  extern_modules_.insert(handing.declared.begin(), handing.declared.end());
  if (!handing.layout.types.empty()) {
    handing.layout.before = std::move(before);
    if (expr_part) {
      handing.layout.cell = std::string(cell);
      handing.layout.expr_from = expr_from;
    }
  }
  // A cell that neither defines nor hands out anything (a blank one) leaves
  // the Python before it the last that the front end ran.
  if (!handing.python.empty() || !repl::is_blank(defs_part)) {
    last_ = std::move(handing.layout);
    no_report_ = NoReport::CellWithout;
  }
  return Reply::ok(std::move(text), std::move(handing.python));
}

std::optional<Engine::ImportedName> Engine::user_import(std::string_view chunk) const {
  // "import a.b" binds `a`; "import a.b as c" binds `c`.
  constexpr std::string_view kImport = "import ";
  if (chunk.substr(0, kImport.size()) != kImport || chunk.find('\n') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = chunk.substr(kImport.size());
  const size_t as = rest.find(" as ");
  const std::string module(rest.substr(0, as));
  if (extern_modules_.count(module) == 0) return std::nullopt;
  std::string name = as == std::string_view::npos ? module.substr(0, module.find('.'))
                                                  : std::string(rest.substr(as + 4));
  return ImportedName{module, std::move(name)};
}

bool Engine::names_word(std::string_view python, std::string_view name) {
  auto word_byte = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  for (size_t at = python.find(name); at != std::string_view::npos;
       at = python.find(name, at + 1)) {
    const bool starts = at == 0 || (!word_byte(python[at - 1]) && python[at - 1] != '.');
    const size_t end = at + name.size();
    if (starts && (end == python.size() || !word_byte(python[end]))) return true;
  }
  return false;
}

Reply Engine::failed(std::string_view where) {
  if (last_.chunks.empty()) {
    const char* why = no_report_ == NoReport::NoneYet ? "no reply has handed out any yet"
                      : no_report_ == NoReport::Reported
                          ? "that Python was reported on already"
                          : "the last cell evaluated handed out none";
    return Reply::error(
        std::string("`failed` reports on the Python of the last reply that handed out Python, "
                    "and ") +
        why);
  }
  // The top-level line of the last reply's Python that raised (from 1); what
  // follows it did not run either. Nothing names the whole reply.
  const size_t lines = last_.chunks.back().last_line;
  size_t line = 1;
  if (!where.empty()) {
    const auto [end, error] = std::from_chars(where.data(), where.data() + where.size(), line);
    if (error != std::errc{} || end != where.data() + where.size() || line == 0 || line > lines) {
      // The report can be sent again with a line that is right.
      return Reply::error("`failed` takes the line (from 1 to " + std::to_string(lines) +
                          ") of the last reply's Python that raised, or nothing for the whole "
                          "reply");
    }
  }
  Layout layout = std::move(last_);
  last_ = Layout{};
  no_report_ = NoReport::Reported;
  // The chunk that raised is the first whose last line is at or past
  // `line`; it and every chunk after it did not run.
  const auto raised =
      std::find_if(layout.chunks.cbegin(), layout.chunks.cend(),
                   [line](const Handed& handed) { return handed.last_line >= line; });
  for (auto it = raised; it != layout.chunks.cend(); ++it) {
    if (it->kind != Handed::Kind::Header) continue;
    executed_.erase(it->chunk);
    executed_.insert(it->displaced.begin(), it->displaced.end());
  }
  if (raised->kind == Handed::Kind::Again) {
    const auto at = raised - layout.chunks.cbegin();
    last_ = std::move(layout);
    return hand_out_after(last_.chunks.cbegin() + at);
  }
  if (raised->kind == Handed::Kind::Header && layout.before) {
    // Nothing of a cell that declared types again ran (the imports come
    // first, before the classes): the session is as it was before it.
    std::string notice = repl::cut_entry_notice(defs_, layout.first_item, layout.first_item);
    defs_ = std::move(*layout.before);
    def_items_ = layout.items_before;
    return Reply::ok(std::move(notice), {});
  }
  repl::Part stop{def_items_, std::nullopt};
  for (auto it = raised; it != layout.chunks.cend(); ++it) {
    if (it->kind == Handed::Kind::Item) {
      stop = it->part;
      break;
    }
  }
  if (stop.item >= def_items_) return Reply::ok({}, {});
  if (layout.types.empty() || stop.item < layout.first_item) {
    const repl::Kept kept = repl::keep_before(defs_, stop);
    def_items_ = std::min(def_items_, kept.items);
    return Reply::ok(kept.notice, {});
  }
  // The classes of the types the cell declared again are in place, and the
  // earlier definitions have run again with them: the types stay.
  std::string notice = repl::cut_entry_notice(defs_, stop.item, layout.first_item);
  const repl::Dropped dropped = repl::drop_entry_from(defs_, stop.item, layout.first_item);
  def_items_ = stop.item - repl::removed_below(dropped.items, stop.item);
  return Reply::ok(notice + dropped.notes, {});
}

Reply Engine::hand_out_after(std::vector<Handed>::const_iterator failed) {
  Layout layout = std::move(last_);
  last_ = Layout{};
  // What did not run after the one that raised: the other definitions run
  // again, then the items from the first new one.
  std::vector<repl::Part> again;
  for (auto it = failed + 1; it != layout.chunks.cend(); ++it) {
    if (it->kind == Handed::Kind::Again && it->part != failed->part &&
        (again.empty() || again.back() != it->part)) {
      again.push_back(it->part);
    }
  }
  repl::Dropped dropped =
      repl::drop_not_run_again(defs_, {failed->part}, layout.types, layout.first_item, &again);
  size_t first = layout.first_item - repl::removed_below(dropped.items, layout.first_item);
  std::string text = std::move(dropped.notes);
  auto compiled = compile_(defs_.code(), defs_.code_starts());
  if (!compiled) {
    // What is left checks; should it not compile, the cell's definitions go.
    def_items_ = std::min(first, defs_.keep_checked(first));
    return Reply::ok(std::move(text), {});
  }
  Handing handing;
  handing.layout.first_item = first;
  handing.layout.types = std::move(layout.types);
  hand_out(*compiled, first, again, handing);
  def_items_ = compiled->items.size();
  // The cell's trailing expression did not run either: it runs after them.
  std::optional<std::string> error;
  if (!layout.cell.empty()) {
    error = hand_out_expression(layout.cell, layout.expr_from, handing);
    handing.layout.cell = std::move(layout.cell);
    handing.layout.expr_from = layout.expr_from;
  }
  last_ = std::move(handing.layout);
  if (error) return Reply{Reply::Status::Error, text + *error, std::move(handing.python)};
  return Reply::ok(std::move(text), std::move(handing.python));
}

std::optional<std::string> Engine::hand_out_expression(std::string_view cell, size_t from,
                                                       Handing& handing) {
  const std::string_view expr = cell.substr(from);
  auto parsed = orvel::parse(expr);
  if (!parsed) {
    return repl::render_compile_error(expr, repl::EntryPlace{cell, 0, from}, parsed.error());
  }
  const std::string source = repl::join_source(defs_.text(), expr);
  const orvel::Analysis analysis = repl::analyze_joined(
      source, repl::with_start(defs_.text_starts(), defs_.text().size() + 1), true);
  const repl::EntryPlace place{cell, repl::entry_start(defs_.text(), true), from};
  if (!analysis.errors.empty()) return repl::render_type_errors(source, place, analysis.errors);
  if (analysis.module) {
    const std::vector<std::string> fixed =
        defs_.fixed_later(analysis, analysis.module->items.size() - 1);
    if (!fixed.empty()) return repl::fixed_later_error(source, place, analysis, fixed);
  }
  if (!analysis.holes.empty()) {
    return repl::render_compile_error(source, place,
                                      orvel::unfilled_hole_error(analysis.holes.front()));
  }
  const bool unit = repl::trailing_expression_is_unit(analysis);
  const repl::Renamed code = defs_.code_of(expr, *parsed);
  const std::string program = unit ? repl::join_source(defs_.code(), code.code)
                                   : repl::print_program(defs_.code(), code.code);
  auto compiled =
      compile_(program, repl::with_start(defs_.code_starts(), defs_.code().size() + 1));
  if (!compiled) {
    return repl::render_compiled_error(program, repl::entry_start(defs_.code(), unit), code, cell,
                                       from, compiled.error());
  }
  hand_out(*compiled, compiled->items.empty() ? 0 : compiled->items.size() - 1, {}, handing);
  return std::nullopt;
}

Reply Engine::type_query(std::string_view cell) {
  const std::string source = repl::join_source(defs_.text(), cell);
  const orvel::Analysis analysis = repl::analyze_joined(
      source, repl::with_start(defs_.text_starts(), defs_.text().size() + 1));
  if (!analysis.errors.empty()) {
    return Reply::error(repl::render_type_errors(
        source, repl::EntryPlace{cell, repl::entry_start(defs_.text(), true), 0},
        analysis.errors));
  }
  if (std::optional<std::string> ty = repl::trailing_expression_type(analysis)) {
    return Reply::ok(std::string(cell) + " : " + *ty, {});
  }
  return Reply::error("(could not determine a type — is `" + std::string(cell) +
                      "` an expression?)");
}

support::Result<std::optional<std::string>, IoError> read_frame(int fd) {
  return repl::read_frame(fd, repl::EofAtStart::NoFrame, "bad frame header");
}

void serve(Engine& engine, int in, int out) {
  for (;;) {
    auto op = read_frame(in);
    if (!op || !*op) return;
    auto cell = read_frame(in);
    if (!cell || !*cell) return;
    const Reply reply = engine.handle(**op, **cell);
    auto bytes = reply.encode();
    if (!bytes) {
      // Only a huge diagnostic can get here; the short notice always fits.
      bytes = Reply::error("the reply to this request is too large to send").encode();
    }
    if (!bytes || repl::write_all(out, *bytes)) return;
  }
}

int run() {
  // A front end interrupts the code it runs by signalling the kernel's
  // processes; the engine runs no code, and only the end of its input ends it.
  ::signal(SIGINT, SIG_IGN);
  // The Python handed out runs under 3.11 as well as 3.12: the front end's
  // interpreter is not known here.
  Engine engine(repl::session_compiler(true, repl::session_folder()));
  serve(engine, STDIN_FILENO, STDOUT_FILENO);
  return 0;
}

int run_engine(const std::vector<std::string>&) { return run(); }

}  // namespace kernel
