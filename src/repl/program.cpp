#include "repl/program.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>
#include <variant>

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

ProgramChunks split_at_markers(std::string_view python, std::string_view marker) {
  ProgramChunks program;
  bool in_items = false;
  for (std::string& chunk : chunk_python(python)) {
    if (chunk == marker) {
      program.items.emplace_back();
      in_items = true;
    } else if (in_items) {
      program.items.back().push_back(std::move(chunk));
    } else {
      program.header.push_back(std::move(chunk));
    }
  }
  return program;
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
  ast::Module marked;
  marked.items.reserve(2 * count);
  const ast::Span nowhere{source.size(), source.size()};
  for (ast::Item& item : parsed->items) {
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
    ProgramChunks program = split_at_markers(text, chunk);
    if (program.items.size() == count) return program;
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

std::size_t item_cut(std::string_view source, const ast::Module& module, std::size_t index) {
  if (index >= module.items.size()) return source.size();
  // The start of the line that holds offset `pos`.
  auto line_start = [source](std::size_t pos) -> std::size_t {
    if (pos == 0) return 0;
    const std::size_t newline = source.rfind('\n', pos - 1);
    return newline == std::string_view::npos ? 0 : newline + 1;
  };
  std::size_t cut = line_start(std::min(item_start(module.items[index]), source.size()));
  // Doc comment lines belong to the item below them.
  while (cut > 0) {
    const std::size_t previous = line_start(cut - 1);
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
