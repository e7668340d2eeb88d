/*
 * Reads facts off parsed or analysed session text and renders errors as diagnostics. The type
 * queries begin at the last items of the analysed module and match an AST span to a record in
 * `type_spans` by exact equality, so they depend on an analysis that filled those records. The
 * located renderers move a span from the joined program into the entry, and use the program's text
 * when the span does not fit there. The joining functions build that program, and `entry_start`
 * must agree with them byte for byte.
 */
#include "repl/entries.h"

#include <variant>

#include "diagnostics/render.h"

namespace repl {

namespace {

using parser::ast::Item;

// The trailing bare expression of the analysed module, if it has one.
const parser::ast::Expr* trailing_expression(const orvel::Analysis& analysis) {
  // `back()` is undefined on an empty vector, so emptiness is tested first.
  if (!analysis.module || analysis.module->items.empty()) return nullptr;
  // The result points into `analysis` and is valid only as long as its items are.
  return std::get_if<Item::Expr>(&analysis.module->items.back());
}

}  // namespace

bool is_expression_entry(const parser::ast::Module& entry) {
  // The size test also guards `front()`. A definition followed by an expression is two items and
  // does not count.
  return entry.items.size() == 1 && std::holds_alternative<Item::Expr>(entry.items.front());
}

std::string type_lines(const orvel::Analysis& analysis, size_t n) {
  std::string lines;
  if (!analysis.module) return lines;
  const std::vector<Item>& items = analysis.module->items;
  // The comparison keeps the unsigned subtraction from wrapping: 5 items with `n` = 2 start at
  // index 3, 2 items with `n` = 5 start at 0.
  const size_t first = items.size() > n ? items.size() - n : 0;
  for (size_t i = first; i < items.size(); ++i) {
    const auto* binding = std::get_if<Item::Let>(&items[i]);
    if (binding == nullptr) continue;
    for (const auto& [name, span] : parser::ast::LetBinding::bound_vars(*binding)) {
      lines.append(name);
      // The first record with the variable's span wins, and the break keeps a second type off the
      // line.
      for (const types::TypeSpan& record : analysis.type_spans) {
        if (record.span == span) {
          lines.append(" : ").append(record.ty);
          break;
        }
      }
      lines.push_back('\n');
    }
  }
  return lines;
}

bool trailing_expression_is_unit(const orvel::Analysis& analysis) {
  const parser::ast::Expr* expr = trailing_expression(analysis);
  if (expr == nullptr) return false;
  for (const types::TypeSpan& record : analysis.type_spans) {
    // A record with the right span but another type does not end the scan, so a later "unit"
    // record still counts.
    if (record.span == expr->span && record.ty == "unit") return true;
  }
  return false;
}

std::optional<std::string> trailing_expression_type(const orvel::Analysis& analysis) {
  const parser::ast::Expr* expr = trailing_expression(analysis);
  if (expr == nullptr) return std::nullopt;
  // Scanning from the back makes the last of several records with this span win.
  for (auto it = analysis.type_spans.rbegin(); it != analysis.type_spans.rend(); ++it) {
    if (it->span == expr->span) return it->ty;
  }
  return std::nullopt;
}

std::string render_compile_error(std::string_view source, const orvel::CompileError& error) {
  return diagnostics::render(source, diagnostics::Severity::Error,
                             orvel::CompileError::message(error), error.span());
}

std::string render_type_errors(std::string_view source,
                               const std::vector<types::TypeError>& errors) {
  std::string out;
  if (errors.empty()) return out;
  // Built once for the whole batch, not once per error.
  const diagnostics::SourceLines lines(source);
  for (const types::TypeError& error : errors) {
    out.append(
        diagnostics::render(lines, diagnostics::Severity::Error, error.message, error.span));
    out.push_back('\n');
  }
  return out;
}

namespace {

// `Source` is the text itself, or the lines of the entry and of the program
// when many errors are rendered.
template <typename Source>
std::string render_located(std::string_view program, const EntryPlace& place,
                           const Source& entry_source, const Source& program_source,
                           std::string_view message, lexer::token::Span span) {
  // The first test also keeps `span.start - place.at` from wrapping below zero.
  if (span.start >= place.at && span.end <= program.size() && span.start <= span.end) {
    // With `at` = 120 and `from` = 6, the program's 125..130 becomes 11..16 in the entry.
    const lexer::token::Span local{span.start - place.at + place.from,
                                   span.end - place.at + place.from};
    // A span on text that was added after the entry fails here: the closing bracket that
    // print_program puts behind a 5-byte entry maps to 5..6.
    if (local.end <= place.entry.size()) {
      return diagnostics::render(entry_source, diagnostics::Severity::Error, message, local);
    }
  }
  return diagnostics::render(program_source, diagnostics::Severity::Error, message, span);
}

}  // namespace

std::string render_compile_error(std::string_view program, const EntryPlace& place,
                                 const orvel::CompileError& error) {
  // A lowering error has no place of its own: it belongs to the entry.
  const lexer::token::Span span =
      std::holds_alternative<lowering::LowerError>(
          static_cast<const orvel::CompileErrorVariant&>(error))
          ? lexer::token::Span{place.at, place.at}
          : error.span();
  return render_located(program, place, place.entry, program, orvel::CompileError::message(error),
                        span);
}

std::string render_type_errors(std::string_view program, const EntryPlace& place,
                               const std::vector<types::TypeError>& errors) {
  std::string out;
  if (errors.empty()) return out;
  // Each error may be rendered against either text, so the lines of both are prepared before the
  // loop.
  const diagnostics::SourceLines entry_lines(place.entry), program_lines(program);
  for (const types::TypeError& error : errors) {
    out.append(
        render_located(program, place, entry_lines, program_lines, error.message, error.span));
    out.push_back('\n');
  }
  return out;
}

std::optional<std::string> refuse_imports(std::string_view entry,
                                          const parser::ast::Module& parsed) {
  for (const Item& item : parsed.items) {
    if (const auto* import = std::get_if<Item::Import>(&item)) {
      return diagnostics::render(
          entry, diagnostics::Severity::Error,
          "`import " + import->name +
              "` is not available in a session — it has no module directory; enter the "
              "module's definitions, or run the project with `orvel run`",
          import->span);
    }
  }
  return std::nullopt;
}

namespace {

// What stands between the definitions and the entry.
constexpr std::string_view kJoin = "\n";
constexpr std::string_view kPrintOpen = "\nprint (";

}  // namespace

std::string join_source(std::string_view defs, std::string_view entry) {
  std::string joined;
  joined.reserve(defs.size() + kJoin.size() + entry.size());
  joined.append(defs).append(kJoin).append(entry);
  return joined;
}

std::string print_program(std::string_view defs, std::string_view expr) {
  std::string program;
  // The 2 covers the closing bracket and the line break that may precede it.
  program.reserve(defs.size() + kPrintOpen.size() + expr.size() + 2);
  program.append(defs).append(kPrintOpen).append(expr);
  // A comment in the entry (`x # note`) would swallow a closing bracket on its line; inside the
  // brackets a line break means nothing, so the bracket goes on a line of its own then.
  if (expr.find('#') != std::string_view::npos) program.push_back('\n');
  program.append(")");
  return program;
}

std::size_t entry_start(std::string_view defs, bool unit) {
  // With 10 bytes of definitions the entry starts at 11 after `kJoin` and at 18 after
  // `kPrintOpen`. Text added to either constant moves this offset along with it.
  return defs.size() + (unit ? kJoin.size() : kPrintOpen.size());
}

}  // namespace repl
