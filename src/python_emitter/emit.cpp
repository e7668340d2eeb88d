/*
 * Writes a tree of Python statements as source text, appending to a single string. `StmtWriter`
 * walks the statements, with `block` and `stmt` calling each other one indentation level deeper
 * for each nested body. Around it, `emit` handles a complete module, while `ModuleWriter` takes
 * the statements in batches and can only put the head and the class imports in front at `finish`.
 * For Python 3.11 the statements are rewritten first, then scanned for classes, then written.
 */
#include "python_emitter/emit.h"

#include "python_emitter/emit_detail.h"
#include "python_emitter/py311.h"
#include "support/overloaded.h"

namespace python_emitter {

namespace {

using support::overloaded;

// An empty list adds nothing, which gives `def f():` for a function without parameters.
void append_joined(std::string& out, const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += names[i];
  }
}

}  // namespace

void StmtWriter::block(const std::vector<PyStmt>& stmts, unsigned level) {
  // Python does not allow an empty block, so a body without statements becomes `pass`.
  if (stmts.empty()) {
    line(level, "pass");
    return;
  }
  for (const PyStmt& s : stmts) stmt(s, level);
}

void StmtWriter::stmt(const PyStmt& s, unsigned level) {
  // Simple statements are written inside one line; compound ones end their header
  // line themselves and then write their bodies.
  auto begin = [&](std::string_view text) {
    indent(level);
    out += text;
  };
  auto end = [&] { out += '\n'; };
  // The shape shared by statements that are a keyword and one expression; an expression statement
  // passes an empty keyword.
  auto with_value = [&](std::string_view keyword, const PyExpr& value) {
    begin(keyword);
    exprs.print(value, 0);
    end();
  };
  std::visit(
      overloaded{
          [&](const PyStmt::Import& n) {
            begin("import ");
            out += n.module;
            end();
          },
          [&](const PyStmt::ImportFrom& n) {
            begin("from ");
            out += n.module;
            out += " import ";
            append_joined(out, n.names);
            end();
          },
          [&](const PyStmt::Nonlocal& n) {
            begin("nonlocal ");
            append_joined(out, n.names);
            end();
          },
          [&](const PyStmt::Global& n) {
            begin("global ");
            append_joined(out, n.names);
            end();
          },
          [&](const PyStmt::Assign& n) {
            begin(n.target);
            out += " = ";
            exprs.print(n.value, 0);
            end();
          },
          [&](const PyStmt::AssignTuple& n) {
            indent(level);
            append_joined(out, n.targets);
            out += " = ";
            exprs.print(n.value, 0);
            end();
          },
          [&](const PyStmt::SubscriptAssign& n) {
            indent(level);
            exprs.print(n.target, 100);
            out += '[';
            exprs.print(n.index, 0);
            out += "] = ";
            exprs.print(n.value, 0);
            end();
          },
          [&](const PyStmt::WhileTrue& n) {
            line(level, "while True:");
            block(n.body, level + 1);
          },
          [&](const PyStmt::Continue&) { line(level, "continue"); },
          [&](const PyStmt::For& n) {
            begin("for ");
            append_for_target(out, n.target);
            out += " in ";
            exprs.print(n.iter, 0);
            out += ":\n";
            block(n.body, level + 1);
          },
          [&](const PyStmt::AsyncWith& n) {
            begin("async with ");
            exprs.print(n.ctx, 0);
            out += " as ";
            out += n.name;
            out += ":\n";
            block(n.body, level + 1);
          },
          [&](const PyStmt::Return& n) { with_value("return ", n.value); },
          [&](const PyStmt::Expr& n) { with_value("", n.value); },
          [&](const PyStmt::FunctionDef& n) {
            begin(n.is_async ? "async def " : "def ");
            out += n.name;
            out += '(';
            append_joined(out, n.params);
            out += "):\n";
            block(n.body, level + 1);
          },
          [&](const PyStmt::Yield& n) { with_value("yield ", n.value); },
          [&](const PyStmt::YieldFrom& n) { with_value("yield from ", n.value); },
          [&](const PyStmt::If& n) {
            begin("if ");
            exprs.print(n.cond, 0);
            out += ":\n";
            block(n.then_body, level + 1);
            // An else branch that is a lone `if` continues the chain as `elif`; the
            // chain is walked in a loop, however long it is.
            const PyStmt::If* current = &n;
            while (!current->else_body.empty()) {
              // Only an else body of exactly one statement can become `elif`. With a second
              // statement beside the `if`, that statement would have no place in the chain, so the
              // body is written under `else:`.
              const auto* next = current->else_body.size() == 1
                                     ? std::get_if<PyStmt::If>(&current->else_body.front().node)
                                     : nullptr;
              if (!next) {
                line(level, "else:");
                block(current->else_body, level + 1);
                break;
              }
              begin("elif ");
              exprs.print(next->cond, 0);
              out += ":\n";
              block(next->then_body, level + 1);
              // Moves down the chain without recursion or deeper indentation: an `if a` whose else
              // holds only `if b`, whose else holds `x`, comes out as `if a:`, `elif b:` and
              // `else:`, all at the same level.
              current = next;
            }
          },
          [&](const PyStmt::Match& n) {
            begin("match ");
            exprs.print(n.subject, 0);
            out += ":\n";
            // The cases sit one level inside `match`, so their bodies are two levels in.
            for (const PyCase& c : n.cases) {
              indent(level + 1);
              out += "case ";
              append_pattern(out, c.pattern);
              if (c.guard) {
                out += " if ";
                exprs.print(*c.guard, 0);
              }
              out += ":\n";
              block(c.body, level + 2);
            }
          },
          [&](const PyStmt::RaiseRuntimeError& n) {
            begin("raise RuntimeError(");
            append_string_literal(out, n.message);
            out += ")\n";
          },
          [&](const PyStmt::Raise& n) { with_value("raise ", n.value); },
          [&](const PyStmt::Try& n) {
            line(level, "try:");
            block(n.body, level + 1);
            // Gives `except:`, `except T:` or `except T as e:`. The name is looked at only when
            // there is a type, since Python has no form that binds a name without one.
            begin("except");
            if (n.exc_type) {
              out += ' ';
              out += *n.exc_type;
              if (n.exc_name) {
                out += " as ";
                out += *n.exc_name;
              }
            }
            out += ":\n";
            block(n.handler, level + 1);
          },
          [&](const PyStmt::ClassDef& n) { class_def(n, level); },
          [&](const PyStmt::Lines& n) {
            // Indents each line of ready-made text. The test is `<=` so that the part after the
            // last newline is written too, even when it is empty: "a\nb" gives two lines, and
            // "a\n" gives `a` followed by a line holding only the indentation.
            std::size_t from = 0;
            while (from <= n.text.size()) {
              std::size_t end = n.text.find('\n', from);
              if (end == std::string::npos) end = n.text.size();
              indent(level);
              out.append(n.text, from, end - from);
              out += '\n';
              from = end + 1;
            }
          },
      },
      s.node);
}

void emit_block(const std::vector<PyStmt>& stmts, unsigned level, std::string& out) {
  StmtWriter(out).block(stmts, level);
}

namespace {

// Whether any of `stmts` is a class, and whether any is an ordered class
// that is not a record (`total_ordering` makes its comparisons).
void note_classes(const std::vector<PyStmt>& stmts, bool& any_class, bool& total_ordering) {
  // Looks at the given list only, not into nested bodies. The flags are set but never cleared, so
  // repeated calls with the same flags add up over several lists.
  for (const PyStmt& s : stmts) {
    if (const auto* c = std::get_if<PyStmt::ClassDef>(&s.node)) {
      any_class = true;
      // The import is needed only for an ordered class that is neither a record nor marked `deep`;
      // a single one is enough.
      total_ordering = total_ordering || (c->order_index && !c->is_record && !c->deep);
    }
  }
}

void add_class_imports(std::string& out, bool any_class, bool total_ordering) {
  if (any_class) out += "from dataclasses import dataclass\n";
  if (total_ordering) out += "from functools import total_ordering\n";
}

}  // namespace

std::string emit(const PyModule& module) {
  std::string out;
  bool any_class = false;
  bool total_ordering = false;
  // The scan runs before anything is written, because the imports it decides on come first in the
  // text.
  note_classes(module.body, any_class, total_ordering);
  add_class_imports(out, any_class, total_ordering);
  emit_block(module.body, 0, out);
  return out;
}

void ModuleWriter::prepare(std::vector<PyStmt>& stmts) {
  // Rewriting comes before the scan, so that the flags describe the statements as they will be
  // written.
  if (py311_)
    for (PyStmt& s : stmts) py311::rewrite_stmt(s);
  note_classes(stmts, any_class_, total_ordering_);
  statements_ += stmts.size();
}

// Takes the statements by value, so the rewriting in `prepare` changes this call's own list.
void ModuleWriter::add(std::vector<PyStmt> stmts) {
  prepare(stmts);
  StmtWriter writer(body_);
  // Calls `stmt` directly because `block` would write a stray `pass` for an empty batch.
  for (const PyStmt& s : stmts) writer.stmt(s, 0);
}

std::string ModuleWriter::finish(std::vector<PyStmt> head) {
  // The head is counted and scanned like any batch, so a class that appears only in it still
  // brings its import.
  prepare(head);
  std::string out;
  add_class_imports(out, any_class_, total_ordering_);
  // An empty module is written as an empty block, like `emit` does.
  if (statements_ == 0) {
    // The count includes the head, so the head is empty here as well and the whole text is a
    // single `pass`.
    emit_block(head, 0, out);
    return out;
  }
  StmtWriter writer(out);
  for (const PyStmt& s : head) writer.stmt(s, 0);
  // The head goes in front of the body's text in place: appending the body
  // to the head would hold the module's text twice.
  body_.insert(0, out);
  // Moves the text out of the member instead of copying it, which leaves the writer used up:
  // `finish` is meant to be the last call.
  return std::move(body_);
}

std::string emit_for(const PyModule& module, bool py311) {
  if (!py311) return emit(module);
  // The rewriting works in place and `module` is const, so it is done on a deep copy; the 3.12
  // path above needs no copy.
  PyModule copy = deep_copy(module);
  for (PyStmt& s : copy.body) py311::rewrite_stmt(s);
  return emit(copy);
}

}  // namespace python_emitter
