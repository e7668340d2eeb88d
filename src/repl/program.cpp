#include "repl/program.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lexer/lexer.h"
#include "lib/check.h"
#include "lib/compile.h"
#include "python_emitter/emit.h"
#include "repl/chunks.h"
#include "repl/text.h"
#include "runtime/deep_values.h"

namespace repl {

namespace {

namespace ast = parser::ast;

// Every declared type can be given its orderable form: the checker rejects
// comparisons of values that cannot be ordered, so the extra methods are
// only ever called where they work.
void order_every_type(const ast::Module& module, std::set<std::string>& ord_types) {
  ord_types.insert("Option");
  ord_types.insert("Result");
  for (const ast::Item& item : module.items) {
    if (const auto* type = std::get_if<ast::Item::Type>(&item)) ord_types.insert(type->name);
  }
}

// The statement that puts `folder` on the module path behind the standard
// library (after its directory and `lib-dynload`), unless the user asked
// Python not to add such directories (PYTHONSAFEPATH). The folder's bytes are
// written as escapes, so that any file name reads back as it is.
std::string folder_on_path(std::string_view folder) {
  static const char kHex[] = "0123456789abcdef";
  std::string bytes;
  for (const char c : folder) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f && c != '"' && c != '\\') {
      bytes += c;
      continue;
    }
    bytes += "\\x";
    bytes += kHex[b >> 4];
    bytes += kHex[b & 15];
  }
  return "if not __import__(\"os\").environ.get(\"PYTHONSAFEPATH\"): "
         "_ov_sys = __import__(\"sys\"); "
         "_ov_dir = __import__(\"os\").fsdecode(b\"" + bytes + "\"); "
         "_ov_dir in _ov_sys.path or _ov_sys.path.insert(next((i + 1 for i in "
         "range(len(_ov_sys.path) - 1, -1, -1) if _ov_sys.path[i] == "
         "getattr(_ov_sys, \"_stdlib_dir\", None) or "
         "_ov_sys.path[i].endswith(\"lib-dynload\")), len(_ov_sys.path)), _ov_dir)";
}

}  // namespace

std::size_t item_start(const ast::Item& item) {
  return std::visit(
      [](const auto& node) -> std::size_t {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, ast::Item::Type>) {
          return std::min(node.span.start, node.name_span.start);
        } else {
          return node.span.start;
        }
      },
      static_cast<const ast::ItemVariant&>(item));
}

ProgramChunks split_at_markers(std::string_view python, std::string_view marker,
                               std::string_view member_marker) {
  ProgramChunks program;
  auto member_start = [member_marker](std::string_view chunk) {
    if (member_marker.empty() || chunk.find('\n') != std::string_view::npos ||
        chunk.size() < member_marker.size() + 2) {
      return false;
    }
    const char quote = chunk.back();
    const std::string_view before = chunk.substr(0, chunk.size() - 1);
    return (quote == '\'' || quote == '"') && before.ends_with(member_marker) &&
           before[before.size() - member_marker.size() - 1] == quote;
  };
  bool in_items = false;
  for (std::string& chunk : chunk_python(python)) {
    if (chunk == marker) {
      program.items.emplace_back();
      program.members.emplace_back();
      in_items = true;
    } else if (in_items && member_start(chunk)) {
      program.members.back().push_back(program.items.back().size());
    } else if (in_items) {
      program.items.back().push_back(std::move(chunk));
    } else {
      program.header.push_back(std::move(chunk));
    }
  }
  return program;
}

std::pair<std::size_t, std::size_t> part_chunks(const ProgramChunks& program, const Part& part) {
  if (part.item >= program.items.size()) return {0, 0};
  const std::size_t size = program.items[part.item].size();
  if (!part.member || part.item >= program.members.size()) return {0, size};
  const std::vector<std::size_t>& starts = program.members[part.item];
  const std::size_t m = *part.member;
  if (m >= starts.size()) return {0, starts.empty() ? size : 0};
  return {starts[m], m + 1 < starts.size() ? starts[m + 1] : size};
}

support::Result<ProgramChunks, orvel::CompileError> compile_session(std::string_view source,
                                                                    const EntryStarts& starts,
                                                                    bool py311) {
  return compile_session(source, starts, py311, {});
}

support::Result<ProgramChunks, orvel::CompileError> compile_session(std::string_view source,
                                                                    const EntryStarts& starts,
                                                                    bool py311,
                                                                    std::string_view folder) {
  auto parsed = parse_joined(source, starts);
  if (!parsed) return support::err(std::move(parsed).error());
  // A marker text that the source does not contain, so that no statement of
  // the program prints as the marker's chunk.
  std::string marker = "_ov_session_item";
  while (source.find(marker) != std::string_view::npos) marker += "_";

  const std::size_t count = parsed->items.size();
  // Each member of a nested module is preceded by a member bound to this
  // text, so that a member can run again on its own; the name of that member
  // is the text too, which no name of the source is.
  const std::string member_marker = marker + "_member";
  std::vector<std::size_t> member_counts(count, 0);
  ast::Module marked;
  marked.items.reserve(2 * count);
  const ast::Span nowhere{source.size(), source.size()};
  for (std::size_t i = 0; i < count; ++i) {
    ast::Item& item = parsed->items[i];
    if (auto* module = std::get_if<ast::Item::Module>(&item)) {
      member_counts[i] = module->lets.size();
      std::vector<ast::LetBinding> lets;
      lets.reserve(2 * module->lets.size());
      for (ast::LetBinding& let : module->lets) {
        ast::LetBinding mark;
        mark.pattern = ast::Pattern(ast::Pattern::Var{member_marker, ast::NodeSpan{nowhere}});
        mark.body = ast::Expr(ast::ExprKind::Str{member_marker}, nowhere);
        mark.span = nowhere;
        lets.push_back(std::move(mark));
        lets.push_back(std::move(let));
      }
      module->lets = std::move(lets);
    }
    marked.items.emplace_back(ast::Expr(ast::ExprKind::Str{marker}, nowhere));
    marked.items.push_back(std::move(item));
  }
  // Each item runs once: a float version of an earlier binding that a later
  // item is the first to need is built with that item. A marker starts
  // where its item does.
  std::vector<std::size_t> item_starts(marked.items.size());
  for (std::size_t i = marked.items.size(); i-- > 0;)
    item_starts[i] = i % 2 == 1 || i + 1 == marked.items.size()
                         ? std::min(item_start(marked.items[i]), source.size())
                         : item_starts[i + 1];
  auto checked = orvel::check_for_compile(marked, &item_starts);
  if (!checked) return support::err(std::move(checked).error());
  order_every_type(marked, checked->ord_types);
  auto lowered = orvel::lower_checked(marked, checked.value());
  if (!lowered) return support::err(std::move(lowered).error());
  lowered->stmts.insert(lowered->stmts.begin(), runtime::deep_values::session_line());
  if (!folder.empty()) {
    lowered->stmts.insert(lowered->stmts.begin() + 1,
                          python_emitter::PyStmt::Lines{folder_on_path(folder)});
  }
  // Printed in place: the 3.11 rewrite needs no copy of a tree nothing else reads.
  const std::string text = python_emitter::ModuleWriter(py311).finish(std::move(lowered->stmts));

  for (const char quote : {'\'', '"'}) {
    const std::string chunk = quote + marker + quote;
    ProgramChunks program = split_at_markers(text, chunk, member_marker);
    if (program.items.size() != count) continue;
    // A module whose members cannot be told apart runs as a whole.
    for (std::size_t i = 0; i < count; ++i) {
      std::vector<std::size_t>& starts = program.members[i];
      if (starts.size() != member_counts[i] || (!starts.empty() && starts.front() != 0)) {
        starts.clear();
      }
    }
    return program;
  }
  return support::err(orvel::CompileError{
      lowering::LowerError{"the session's program could not be split into its items"}});
}

CompileFn session_compiler(bool py311, std::string folder) {
  return [py311, folder = std::move(folder)](std::string_view source, const EntryStarts& starts) {
    return compile_session(source, starts, py311, folder);
  };
}

std::string session_folder() {
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  return ec ? std::string() : here.string();
}

void forget_readers_of_new_classes(const ProgramChunks& program,
                                   std::unordered_set<std::string>& done) {
  // The classes a chunk defines: a class statement starts a line of it (a
  // decorator may come first).
  auto classes_of = [](std::string_view chunk, std::vector<std::string>& out) {
    constexpr std::string_view kClass = "class ";
    for (std::size_t at = 0; at < chunk.size();) {
      const std::size_t end = std::min(chunk.find('\n', at), chunk.size());
      const std::string_view line = chunk.substr(at, end - at);
      if (line.substr(0, kClass.size()) == kClass) {
        const std::string_view rest = line.substr(kClass.size());
        out.emplace_back(rest.substr(0, rest.find_first_of("(:")));
      }
      at = end + 1;
    }
  };
  std::vector<std::string> remade;
  for (const std::string& chunk : program.header) {
    if (done.count(chunk) == 0) classes_of(chunk, remade);
  }
  if (remade.empty()) return;
  std::sort(remade.begin(), remade.end());
  // A class made again would part from the values made of it: only other
  // statements are run again.
  std::vector<std::string> own;
  for (const std::string& chunk : program.header) {
    if (done.count(chunk) == 0 || !names_any(chunk, remade)) continue;
    own.clear();
    classes_of(chunk, own);
    if (own.empty()) done.erase(chunk);
  }
}

namespace {

// The name that the statement of a header chunk binds: `class N`, `def N`,
// `async def N` or an assignment `N = …` / `N: T = …` on the first line after
// its decorators; empty for other statements.
std::string_view bound_name(std::string_view chunk) {
  auto word_byte = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  std::string_view line;
  for (std::size_t at = 0; at < chunk.size();) {
    const std::size_t end = std::min(chunk.find('\n', at), chunk.size());
    line = chunk.substr(at, end - at);
    if (line.empty() || line.front() != '@') break;
    at = end + 1;
  }
  bool keyword = false;
  for (std::string_view head : {"class ", "def ", "async def "}) {
    if (line.starts_with(head)) {
      line.remove_prefix(head.size());
      keyword = true;
      break;
    }
  }
  std::size_t end = 0;
  while (end < line.size() && word_byte(line[end])) ++end;
  if (end == 0 || (line.front() >= '0' && line.front() <= '9')) return {};
  if (keyword) return line.substr(0, end);
  std::size_t after = end;
  while (after < line.size() && line[after] == ' ') ++after;
  if (after < line.size() && line[after] == ':') return line.substr(0, end);
  if (after + 1 < line.size() && line[after] == '=' && line[after + 1] != '=') {
    return line.substr(0, end);
  }
  return {};
}

}  // namespace

std::vector<Displaced> forget_replaced(const ProgramChunks& program,
                                       std::unordered_set<std::string>& done) {
  std::vector<Displaced> out;
  if (done.empty()) return out;
  std::unordered_map<std::string_view, std::size_t> binders;  // name -> header chunk
  std::unordered_set<std::string_view> own;
  for (std::size_t i = 0; i < program.header.size(); ++i) {
    own.insert(program.header[i]);
    const std::string_view name = bound_name(program.header[i]);
    if (!name.empty()) binders.emplace(name, i);
  }
  if (binders.empty()) return out;
  for (auto it = done.begin(); it != done.end();) {
    const std::string_view name = bound_name(*it);
    const auto binder = name.empty() ? binders.end() : binders.find(name);
    if (binder == binders.end() || own.count(*it) != 0) {
      ++it;
      continue;
    }
    out.push_back(Displaced{*it, binder->second});
    it = done.erase(it);
  }
  // Deterministic order for the callers that keep them.
  std::sort(out.begin(), out.end(), [](const Displaced& a, const Displaced& b) {
    return a.by != b.by ? a.by < b.by : a.chunk < b.chunk;
  });
  return out;
}

std::size_t line_start(std::string_view source, std::size_t pos) {
  pos = std::min(pos, source.size());
  if (pos == 0) return 0;
  const std::size_t newline = source.rfind('\n', pos - 1);
  return newline == std::string_view::npos ? 0 : newline + 1;
}

std::size_t item_begin(std::string_view source, const ast::Module& module, std::size_t index) {
  if (index >= module.items.size()) return source.size();
  const std::size_t start = std::min(item_start(module.items[index]), source.size());
  if (!std::holds_alternative<ast::Item::Expr>(module.items[index])) return start;
  // The lines from the item before it, which begins a line outside any
  // bracket, to the expression's first token: the tokens inside brackets
  // just before it are the expression's opening brackets. Most expressions
  // are not in brackets: the text is lexed again only when it holds one
  // (comments may stand between the brackets and the expression, and may
  // hold brackets of their own, which the lexer skips).
  const std::size_t from = index == 0 ? 0 : line_start(source, item_start(module.items[index - 1]));
  if (source.substr(from, start - from).find('(') == std::string_view::npos) return start;
  const std::size_t to = std::min(source.find('\n', start), source.size());
  const lexer::LexOutput lexed = lexer::Lexer::over_lines(source, from, to).run();
  const auto& tokens = lexed.tokens;
  std::size_t at = 0;
  while (at < tokens.size() && tokens[at].span.start < start) ++at;
  if (at == tokens.size() || tokens[at].span.start != start) return start;
  while (at > 0 && tokens[at].depth > 0) --at;
  return tokens[at].span.start;
}

std::size_t item_cut(std::string_view source, const ast::Module& module, std::size_t index) {
  if (index >= module.items.size()) return source.size();
  std::size_t cut = line_start(source, item_begin(source, module, index));
  // Doc comment lines belong to the item below them.
  while (cut > 0) {
    const std::size_t previous = line_start(source, cut - 1);
    if (source.substr(previous, 2) != "##") break;
    cut = previous;
  }
  return cut;
}

std::string items_prefix(std::string_view source, const ast::Module& module, std::size_t count) {
  if (count >= module.items.size()) return std::string(source);
  return std::string(trim_end(source.substr(0, item_cut(source, module, count))));
}

}  // namespace repl
