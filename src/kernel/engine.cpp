#include "kernel/engine.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <variant>

#include "lib/analysis.h"
#include "lib/check.h"
#include "lib/parse.h"
#include "repl/chunks.h"
#include "repl/frame.h"
#include "repl/text.h"

namespace kernel {

namespace {

using repl::IoError;

// The chunks a cell has added to `executed` so far, taken out again when a
// later step of the same cell fails.
class PendingChunks {
 public:
  explicit PendingChunks(std::unordered_set<std::string>& executed) : executed_(executed) {}

  void add(const std::string& chunk) {
    if (executed_.insert(chunk).second) added_.push_back(chunk);
  }
  void roll_back() {
    for (const std::string& chunk : added_) executed_.erase(chunk);
    added_.clear();
  }

 private:
  std::unordered_set<std::string>& executed_;
  std::vector<std::string> added_;
};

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
  if (op == "eval") return eval(cell);
  if (op == "type") return type_query(cell);
  if (op == "failed") return failed(cell);
  return Reply::error("unknown op `" + std::string(op) + "`");
}

Reply Engine::eval(std::string_view cell) {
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
  if (!parsed->items.empty()) {
    if (const auto* expr = std::get_if<parser::ast::Item::Expr>(&parsed->items.back())) {
      expr_from = std::min<size_t>(expr->span.start, cell.size());
      defs_part = cell.substr(0, expr_from);
      expr_part = cell.substr(expr_from);
      --def_items;
    }
  }

  std::string text;
  std::string python;
  PendingChunks pending(executed_);
  // The cell's definitions join the session's at once, for its expression
  // to see them; a cell that fails takes them back, leaving the session as
  // it was without a copy of it per cell.
  repl::Definitions& defs = defs_;
  std::optional<repl::Definitions::Appended> appended;
  // Declarations made again replace the earlier ones (the session's copy is
  // kept then, to put back when the cell is refused).
  std::optional<repl::Definitions> saved;
  size_t handed = def_items_;
  size_t new_items = def_items_;
  auto reject = [&](Reply reply) {
    pending.roll_back();
    if (saved) {
      defs = std::move(*saved);
    } else if (appended) {
      defs.take_back(std::move(*appended));
    }
    return reply;
  };

  // Imports of modules that the cell itself declares with `extern import`
  // are handed out again: the front end may have failed to import them.
  std::unordered_set<std::string> declared;
  Layout layout;
  layout.first_item = def_items_;
  size_t lines = 0;
  std::unordered_set<std::string> rehanded;

  // The header chunks not handed out yet, then the statements of the items
  // from `first` on: what has been handed out is decided by position in the
  // program, so a re-entered definition is handed out again. An import of a
  // user's module goes out again with every cell whose Python names it: a
  // failed import is then retried where it matters, and costs nothing once
  // the module is loaded.
  // The items at `again` (ascending) before `first` go out again before
  // them: their values may be made of classes that a type declared again
  // replaced.
  auto hand_out = [&](const repl::ProgramChunks& program, size_t first,
                      const std::vector<size_t>& again) {
    std::vector<std::string> chunks;
    std::vector<std::pair<const std::string*, size_t>> owners;  // a header chunk, or an item
    std::vector<size_t> order;
    for (const size_t i : again) {
      if (i < first) order.push_back(i);
    }
    for (size_t i = first; i < program.items.size(); ++i) order.push_back(i);
    std::string body;
    for (const size_t i : order) {
      for (const std::string& chunk : program.items[i]) body.append(chunk).push_back('\n');
    }
    repl::forget_readers_of_new_classes(program, executed_);
    for (const std::string& chunk : program.header) {
      bool send = executed_.count(chunk) == 0;
      if (!send) {
        const std::optional<ImportedName> import = user_import(chunk);
        send = import && rehanded.count(chunk) == 0 &&
               (declared.count(import->module) != 0 || names_word(body, import->name));
      }
      if (!send) continue;
      rehanded.insert(chunk);
      chunks.push_back(chunk);
      owners.emplace_back(&chunk, 0);
      pending.add(chunk);
    }
    for (const size_t i : order) {
      for (const std::string& chunk : program.items[i]) {
        chunks.push_back(chunk);
        owners.emplace_back(nullptr, i);
      }
    }
    for (size_t c = 0; c < chunks.size(); ++c) {
      lines += 1 + static_cast<size_t>(std::count(chunks[c].begin(), chunks[c].end(), '\n'));
      if (owners[c].first != nullptr) {
        layout.header.emplace_back(lines, *owners[c].first);
      } else {
        layout.items.emplace_back(lines, owners[c].second);
      }
    }
    python += repl::blob_of_new(chunks, {});
  };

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
        declared.insert(std::move(dotted));
      }
    }
    std::string notes;
    std::vector<std::string> changed_types;
    if (!defs.redeclared(*defs_parsed).empty()) {
      saved = defs;
      repl::Replaced replaced = repl::replace_declarations(defs, defs_part, *defs_parsed);
      handed -= repl::removed_below(replaced.items, handed);
      notes = std::move(replaced.notes);
      changed_types = std::move(replaced.changed_types);
    }
    const std::string source = repl::join_source(defs.text(), defs_part);
    const orvel::Analysis analysis = repl::analyze_joined(
        source, repl::with_start(defs.text_starts(), defs.text().size() + 1));
    if (!analysis.errors.empty()) {
      return reject(Reply::error(repl::render_type_errors(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), 0},
          analysis.errors)));
    }
    text = notes + repl::type_lines(analysis, def_items);
    if (!analysis.holes.empty()) {
      return reject(Reply::error(repl::render_compile_error(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), 0},
          orvel::unfilled_hole_error(analysis.holes.front()))));
    }
    const repl::Renamed code = defs.code_of(defs_part, *defs_parsed);
    const std::string program = repl::join_source(defs.code(), code.code);
    auto compiled =
        compile_(program, repl::with_start(defs.code_starts(), defs.code().size() + 1));
    if (!compiled) {
      return reject(Reply::error(repl::render_compiled_error(
          program, repl::entry_start(defs.code(), true), code, cell, 0, compiled.error())));
    }
    layout.first_item = handed;
    const size_t earlier =
        compiled->items.size() > def_items ? compiled->items.size() - def_items : 0;
    const size_t first = std::min(handed, compiled->items.size());
    std::vector<size_t> again = repl::definitions_over(source, analysis, earlier, changed_types);
    hand_out(*compiled, first, again);
    // Those handed out before go out again: the front end is told which.
    again.erase(std::lower_bound(again.begin(), again.end(), first), again.end());
    if (analysis.module) {
      text += repl::run_again_notice(analysis.module->items, again, changed_types);
    }
    new_items = compiled->items.size();
    appended = defs.append(defs_part, code.code, *defs_parsed);
  }

  if (expr_part) {
    auto expr_parsed = orvel::parse(*expr_part);
    if (!expr_parsed) {
      return reject(Reply::error(repl::render_compile_error(
          *expr_part, repl::EntryPlace{cell, 0, expr_from}, expr_parsed.error())));
    }
    const std::string source = repl::join_source(defs.text(), *expr_part);
    const orvel::Analysis analysis = repl::analyze_joined(
        source, repl::with_start(defs.text_starts(), defs.text().size() + 1));
    if (!analysis.errors.empty()) {
      return reject(Reply::error(repl::render_type_errors(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), expr_from},
          analysis.errors)));
    }
    if (!analysis.holes.empty()) {
      return reject(Reply::error(repl::render_compile_error(
          source, repl::EntryPlace{cell, repl::entry_start(defs.text(), true), expr_from},
          orvel::unfilled_hole_error(analysis.holes.front()))));
    }
    const bool unit = repl::trailing_expression_is_unit(analysis);
    const repl::Renamed code = defs.code_of(*expr_part, *expr_parsed);
    const std::string program = unit ? repl::join_source(defs.code(), code.code)
                                     : repl::print_program(defs.code(), code.code);
    auto compiled =
        compile_(program, repl::with_start(defs.code_starts(), defs.code().size() + 1));
    if (!compiled) {
      return reject(Reply::error(repl::render_compiled_error(
          program, repl::entry_start(defs.code(), unit), code, cell, expr_from,
          compiled.error())));
    }
    hand_out(*compiled, compiled->items.empty() ? 0 : compiled->items.size() - 1, {});
  }

  // A reply field must fit an eight-digit frame; a cell whose reply cannot be
  // sent is rejected whole.
  for (const std::string* field : {&text, &python}) {
    if (field->size() > repl::kMaxFramePayload) {
      return reject(Reply::error("the reply to this cell is too large to send (" +
                                 std::to_string(field->size()) + " bytes)"));
    }
  }
  def_items_ = new_items;
  extern_modules_.insert(declared.begin(), declared.end());
  last_ = std::move(layout);
  return Reply::ok(std::move(text), std::move(python));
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
  // The top-level line of the last reply's Python that raised; what follows
  // it did not run either.
  size_t line = 1;
  if (!where.empty() && std::all_of(where.begin(), where.end(),
                                    [](char c) { return c >= '0' && c <= '9'; })) {
    line = std::max<size_t>(1, std::strtoull(std::string(where).c_str(), nullptr, 10));
  }
  // The chunk that raised is the first whose last line is at or past
  // `line`; it and every chunk after it did not run.
  for (const auto& [last, chunk] : last_.header) {
    if (last >= line) executed_.erase(chunk);
  }
  size_t keep = def_items_;
  for (const auto& [last, item] : last_.items) {
    if (last >= line) {
      keep = item;
      break;
    }
  }
  last_ = Layout{};
  if (keep < def_items_) def_items_ = std::min(def_items_, defs_.keep_checked(keep));
  return Reply::ok({}, {});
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
