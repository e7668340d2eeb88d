#include "printer/print_engine.h"

#include <algorithm>

#include "printer/literals.h"
#include "printer/printer.h"
#include "support/overloaded.h"

namespace printer::engine {

using support::overloaded;
using K = syntax::ExprKind;

namespace {

// Whether the one-line text of the expression starts with `{`.
bool starts_with_brace(const syntax::Expr& e) {
  const syntax::Expr* leftmost = &e;
  while (const auto* field = std::get_if<K::Field>(&leftmost->kind)) leftmost = field->expr.get();
  return std::holds_alternative<K::RecordUpdate>(leftmost->kind);
}

}  // namespace

bool statement_needs_layout(const syntax::Expr& stmt) {
  const syntax::Expr* value = &stmt;
  while (const auto* assign = std::get_if<K::Assign>(&value->kind)) value = assign->value.get();
  const syntax::Expr& e = *value;
  if (const auto* m = std::get_if<K::Match>(&e.kind))
    return std::any_of(m->arms.begin(), m->arms.end(),
                       [](const syntax::MatchArm& arm) { return needs_block(arm.body); });
  if (std::holds_alternative<K::Block>(e.kind)) return false;
  return needs_block(e);
}

std::string Printer::run() {
  flush();
  while (!stack_.empty()) {
    Work w = stack_.back();
    stack_.pop_back();
    expand(w);
    flush();
  }
  return std::move(out_);
}

void Printer::flush() {
  for (size_t i = pending_.size(); i > 0; --i) stack_.push_back(pending_[i - 1]);
  pending_.clear();
}

void Printer::expand(const Work& w) {
  switch (w.op) {
    case Op::Text:
      out_ += w.text;
      return;
    case Op::Pad:
      write_pad(w.level);
      return;
    case Op::Expr:
      expand_expr(*static_cast<const syntax::Expr*>(w.node));
      return;
    case Op::Whole:
      expand_whole(*static_cast<const syntax::Expr*>(w.node));
      return;
    case Op::PadColumns:
      out_.append(w.level, ' ');
      return;
    case Op::Body: {
      const auto& e = *static_cast<const syntax::Expr*>(w.node);
      if (compact_under(w.level)) {
        compact_body(e, w.level);
      } else if (compact_under(w.level + 1) && !holds_block(e)) {
        // Its one-line form stays on this line: alone on the next, in
        // parentheses, it would cost the parser one more level.
        text(" ");
        whole(e);
      } else if (needs_block(e)) {
        text("\n");
        layout(e, w.level + 1);
      } else {
        text(" ");
        whole(e);
      }
      return;
    }
    case Op::Layout:
      expand_layout(*static_cast<const syntax::Expr*>(w.node), w.level, true);
      return;
    case Op::LayoutTail:
      expand_layout(*static_cast<const syntax::Expr*>(w.node), w.level, false);
      return;
    case Op::Stmt:
      expand_statement(*static_cast<const syntax::Expr*>(w.node), w.level);
      return;
    case Op::Block:
      expand_block(*static_cast<const std::vector<syntax::BlockStmt>*>(w.node), w.level);
      return;
    case Op::Let:
      expand_let(*static_cast<const syntax::LetBinding*>(w.node), w.level);
      return;
    case Op::Arm: {
      const auto& a = *static_cast<const syntax::MatchArm*>(w.node);
      arm_head(a);
      text(" ");
      whole(a.body);
      return;
    }
    case Op::Param: {
      const auto& p = *static_cast<const syntax::Param*>(w.node);
      const bool plain = std::holds_alternative<syntax::Pattern::Wildcard>(p.pattern) ||
                         std::holds_alternative<syntax::Pattern::Var>(p.pattern) ||
                         std::holds_alternative<syntax::Pattern::Tuple>(p.pattern);
      if (!plain) text("(");
      pattern(p.pattern);
      if (!plain) text(")");
      return;
    }
    case Op::Pattern:
      expand_pattern(*static_cast<const syntax::Pattern*>(w.node));
      return;
    case Op::Type:
      expand_type(*static_cast<const syntax::TypeExpr*>(w.node), false);
      return;
    case Op::TypeAtom:
      expand_type(*static_cast<const syntax::TypeExpr*>(w.node), true);
      return;
    case Op::CeItem:
      expand_ce_item(*static_cast<const syntax::CeItem*>(w.node));
      return;
    case Op::CeItems:
      expand_ce_items(*static_cast<const std::vector<syntax::CeItem>*>(w.node), w.level, false);
      return;
    case Op::CeItemsAt:
      expand_ce_items(*static_cast<const std::vector<syntax::CeItem>*>(w.node), w.level, true);
      return;
    case Op::CeForChain:
      expand_ce_for_chain(*static_cast<const syntax::CeItem::For*>(w.node));
      return;
    case Op::Item:
      expand_item(*static_cast<const syntax::Item*>(w.node));
      return;
  }
}

void Printer::expand_expr(const syntax::Expr& e) {
  std::visit(
      overloaded{
          [&](const K::Int& x) { owned(std::to_string(x.value)); },
          [&](const K::Float& x) { owned(print_float(x.value)); },
          [&](const K::Str& x) { owned(print_string(x.value)); },
          [&](const K::Hole& x) {
            text("?");
            if (x.name) text(*x.name);
          },
          [&](const K::FStr& x) {
            text("f\"");
            for (const syntax::InterpPart& part : x.parts) {
              if (const auto* lit = std::get_if<syntax::InterpPart::Lit>(&part)) {
                std::string escaped;
                append_fstring_literal(escaped, lit->text);
                owned(std::move(escaped));
              } else {
                const syntax::Expr& hole = *std::get<syntax::InterpPart::Hole>(part).expr;
                // `{{` would read as an escaped brace, so a hole whose text
                // starts with a brace (a record update) is opened with a space.
                text(starts_with_brace(hole) ? "{ " : "{");
                whole(hole);
                text("}");
              }
            }
            text("\"");
          },
          [&](const K::Bool& x) { text(x.value ? "true" : "false"); },
          [&](const K::Unit&) { text("()"); },
          [&](const K::Var& x) { text(x.name); },
          [&](const K::Lambda&) {
            text("(");
            one_line_head(e);
            text(")");
          },
          [&](const K::App& x) {
            // A name followed by `{` reads as a computation expression, so
            // an argument that starts with a brace keeps parentheses.
            const bool brace = starts_with_brace(*x.arg);
            text("(");
            expr(*x.func);
            text(brace ? " (" : " ");
            expr(*x.arg);
            text(brace ? "))" : ")");
          },
          [&](const K::If&) {
            text("(");
            one_line_head(e);
            text(")");
          },
          [&](const K::Try& x) {
            text("(try ");
            expr(*x.expr);
            text(")");
          },
          [&](const K::Match&) {
            text("(");
            one_line_head(e);
            text(")");
          },
          [&](const K::BinOp& x) {
            text("(");
            expr(*x.lhs);
            text(" ");
            text(syntax::symbol(x.op));
            text(" ");
            expr(*x.rhs);
            text(")");
          },
          [&](const K::Unary& x) {
            text("(");
            text(syntax::symbol(x.op));
            text(" ");
            expr(*x.operand);
            text(")");
          },
          [&](const K::Chain& x) {
            text("(");
            expr(*x.first);
            for (const auto& [op, operand] : x.rest) {
              text(" ");
              text(syntax::symbol(op));
              text(" ");
              expr(operand);
            }
            text(")");
          },
          [&](const K::OpSection& x) {
            text("(");
            text(syntax::symbol(x.op));
            text(")");
          },
          [&](const K::Pipe& x) {
            text("(");
            expr(*x.lhs);
            text(x.backward ? " <| " : " |> ");
            expr(*x.rhs);
            text(")");
          },
          [&](const K::Compose& x) {
            text("(");
            expr(*x.lhs);
            text(x.backward ? " << " : " >> ");
            expr(*x.rhs);
            text(")");
          },
          [&](const K::Ce& x) { expand_ce(x); },
          [&](const K::WithUnit& x) {
            expr(*x.expr);
            text("<");
            owned(print_unit(x.unit));
            text(">");
          },
          [&](const K::List& x) {
            text("[");
            for (size_t i = 0; i < x.elems.size(); ++i) {
              if (i) text(", ");
              whole(x.elems[i]);
            }
            text("]");
          },
          [&](const K::Tuple& x) {
            text("(");
            for (size_t i = 0; i < x.elems.size(); ++i) {
              if (i) text(", ");
              expr(x.elems[i]);
            }
            text(")");
          },
          [&](const K::Record& boxed) {
            const K::Record::Parts& x = *boxed.parts;
            text(x.ty);
            text(" { ");
            for (size_t i = 0; i < x.fields.size(); ++i) {
              if (i) text(", ");
              text(x.fields[i].name);
              text(" = ");
              whole(x.fields[i].value);
            }
            text(" }");
          },
          [&](const K::RecordUpdate& x) {
            text("{ ");
            whole(*x.base);
            text(" with ");
            for (size_t i = 0; i < x.updates.size(); ++i) {
              if (i) text(", ");
              const syntax::FieldUpdate& u = x.updates[i];
              for (size_t j = 0; j < u.path.size(); ++j) {
                if (j) text(".");
                text(u.path[j]);
              }
              text(" = ");
              whole(u.value);
            }
            text(" }");
          },
          [&](const K::Field& x) {
            expr(*x.expr);
            text(".");
            text(x.name);
          },
          [&](const K::Block& x) {
            text("\n");
            block(x.stmts, 1);
          },
          [&](const K::Assign& x) {
            text("(");
            text(x.name);
            text(" <- ");
            expr(*x.value);
            text(")");
          },
      },
      static_cast<const syntax::ExprKindVariant&>(e.kind));
}

void Printer::expand_whole(const syntax::Expr& e) {
  std::vector<const syntax::Expr*> args;
  const syntax::Expr* head = &e;
  while (const auto* app = std::get_if<K::App>(&head->kind)) {
    args.push_back(app->arg.get());
    head = app->func.get();
  }
  const bool bare = !args.empty() &&
                    (std::holds_alternative<K::Lambda>(head->kind) ||
                     std::holds_alternative<K::If>(head->kind) ||
                     std::holds_alternative<K::Match>(head->kind)) &&
                    !holds_block(e);
  if (!bare) {
    expand_expr(e);
    return;
  }
  // `(fun x -> b) 1 2`: the arguments as the nested applications print them.
  expr(*head);
  for (size_t i = args.size(); i > 0; --i) {
    const bool brace = starts_with_brace(*args[i - 1]);
    text(brace ? " (" : " ");
    expr(*args[i - 1]);
    if (brace) text(")");
  }
}

void Printer::expand_layout(const syntax::Expr& e, uint32_t level, bool pad_first) {
  if (pad_first && !std::holds_alternative<K::Block>(e.kind)) pad(level);
  const bool compact = compact_under(level);
  if (compact ? !holds_block(e) : !needs_block(e)) {
    whole(e);
    return;
  }
  const auto* m = std::get_if<K::Match>(&e.kind);
  if (compact && m && !m->arms.empty()) {
    // Arms on the match's own line, the last one's block below: only an
    // earlier arm that holds a block needs the indented arms.
    const bool earlier_block = std::any_of(m->arms.begin(), m->arms.end() - 1,
                                           [&](const syntax::MatchArm& a) {
                                             return holds_block(a.body);
                                           });
    if (!earlier_block) {
      text("match ");
      whole(*m->scrutinee);
      text(":");
      for (size_t i = 0; i < m->arms.size(); ++i) {
        const syntax::MatchArm& a = m->arms[i];
        text(" ");
        arm_head(a);
        if (i + 1 < m->arms.size()) {
          text(" ");
          whole(a.body);
        } else {
          body(a.body, level);
        }
      }
      return;
    }
  }
  if (const auto* assign = std::get_if<K::Assign>(&e.kind)) {
    // The targets stay on the first line; the value is laid out after them.
    text(assign->name);
    text(" <- ");
    add({Op::LayoutTail, level, assign->value.get(), {}});
  } else if (const auto* lam = std::get_if<K::Lambda>(&e.kind)) {
    text("fun ");
    for (size_t i = 0; i < lam->params.size(); ++i) {
      if (i) text(" ");
      param(lam->params[i]);
    }
    text(" ->");
    body(*lam->body, level);
  } else if (const auto* x = std::get_if<K::If>(&e.kind)) {
    // A condition that holds a block is laid out after the keyword and
    // `then` starts the next line.
    auto condition = [&](const syntax::Expr& cond) {
      if (!condition_needs_layout(cond)) {
        whole(cond);
        text(" then");
        return;
      }
      add({Op::LayoutTail, level, &cond, {}});
      text("\n");
      pad(level);
      text("then");
    };
    text("if ");
    condition(*x->cond);
    body(*x->then_branch, level);
    const syntax::Expr* rest = x->else_branch.get();
    while (const auto* elif = std::get_if<K::If>(&rest->kind)) {
      text("\n");
      pad(level);
      text("elif ");
      condition(*elif->cond);
      body(*elif->then_branch, level);
      rest = elif->else_branch.get();
    }
    text("\n");
    pad(level);
    text("else");
    body(*rest, level);
  } else if (m) {
    text("match ");
    whole(*m->scrutinee);
    text(":");
    for (const syntax::MatchArm& a : m->arms) {
      text("\n");
      pad(level);
      text("    ");
      arm_head(a);
      body(a.body, level + 1);
    }
  } else if (const auto* b = std::get_if<K::Block>(&e.kind)) {
    block(b->stmts, level);
  } else {
    whole(e);
  }
}

void Printer::arm_head(const syntax::MatchArm& a) {
  text("case ");
  pattern(a.pattern);
  if (a.guard) {
    text(" if ");
    whole(*a.guard);
  }
  text(":");
}

void Printer::statement_line(const syntax::Expr& e) {
  const syntax::Expr* value = &e;
  while (const auto* assign = std::get_if<K::Assign>(&value->kind)) {
    text(assign->name);
    text(" <- ");
    value = assign->value.get();
  }
  if (!one_line_head(*value)) whole(*value);
}

bool Printer::one_line_head(const syntax::Expr& e) {
  if (const auto* m = std::get_if<K::Match>(&e.kind)) {
    text("match ");
    whole(*m->scrutinee);
    text(":");
    for (const syntax::MatchArm& a : m->arms) {
      text(" ");
      arm(a);
    }
  } else if (const auto* lam = std::get_if<K::Lambda>(&e.kind)) {
    text("fun ");
    for (size_t i = 0; i < lam->params.size(); ++i) {
      if (i) text(" ");
      param(lam->params[i]);
    }
    text(" -> ");
    whole(*lam->body);
  } else if (const auto* x = std::get_if<K::If>(&e.kind)) {
    text("if ");
    whole(*x->cond);
    text(" then ");
    whole(*x->then_branch);
    const syntax::Expr* rest = x->else_branch.get();
    while (const auto* elif = std::get_if<K::If>(&rest->kind)) {
      text(" elif ");
      whole(*elif->cond);
      text(" then ");
      whole(*elif->then_branch);
      rest = elif->else_branch.get();
    }
    text(" else ");
    whole(*rest);
  } else {
    return false;
  }
  return true;
}

void Printer::compact_body(const syntax::Expr& e, uint32_t level) {
  if (!holds_block(e)) {
    text(" ");
    whole(e);
  } else if (std::holds_alternative<K::Block>(e.kind)) {
    text("\n");
    layout(e, level + 1);
  } else {
    // A lambda, if or match around the block goes on with the current line;
    // what it lays out below lines up with that line's indentation.
    text(" ");
    add({Op::LayoutTail, level, &e, {}});
  }
}

uint32_t Printer::column() {
  for (size_t i = out_.size(); i > scanned_; --i) {
    if (out_[i - 1] == '\n') {
      line_start_ = i;
      break;
    }
  }
  scanned_ = out_.size();
  return static_cast<uint32_t>(out_.size() - line_start_);
}

namespace {

// Calls `f` on each expression directly below `e`, as far as the one-line
// text of `e` goes (a block's statements are not needed: it holds a block).
template <class F>
void each_direct_subexpression(const syntax::Expr& e, F&& f) {
  auto items = [&](const std::vector<syntax::CeItem>& top) {
    std::vector<const syntax::CeItem*> todo;
    for (const syntax::CeItem& item : top) todo.push_back(&item);
    while (!todo.empty()) {
      const syntax::CeItem* item = todo.back();
      todo.pop_back();
      std::visit(overloaded{
                     [&](const syntax::CeItem::For& x) {
                       f(x.source);
                       for (const syntax::CeItem& inner : x.body) todo.push_back(&inner);
                     },
                     [&](const auto& x) { f(x.expr); },
                 },
                 static_cast<const syntax::CeItemVariant&>(*item));
    }
  };
  std::visit(overloaded{
                 [&](const K::FStr& x) {
                   for (const syntax::InterpPart& part : x.parts)
                     if (const auto* hole = std::get_if<syntax::InterpPart::Hole>(&part))
                       f(*hole->expr);
                 },
                 [&](const K::Lambda& x) { f(*x.body); },
                 [&](const K::App& x) {
                   f(*x.func);
                   f(*x.arg);
                 },
                 [&](const K::If& x) {
                   f(*x.cond);
                   f(*x.then_branch);
                   f(*x.else_branch);
                 },
                 [&](const K::Try& x) { f(*x.expr); },
                 [&](const K::Match& x) {
                   f(*x.scrutinee);
                   for (const syntax::MatchArm& arm : x.arms) {
                     if (arm.guard) f(*arm.guard);
                     f(arm.body);
                   }
                 },
                 [&](const K::BinOp& x) {
                   f(*x.lhs);
                   f(*x.rhs);
                 },
                 [&](const K::Unary& x) { f(*x.operand); },
                 [&](const K::Chain& x) {
                   f(*x.first);
                   for (const auto& link : x.rest) f(link.second);
                 },
                 [&](const K::Pipe& x) {
                   f(*x.lhs);
                   f(*x.rhs);
                 },
                 [&](const K::Compose& x) {
                   f(*x.lhs);
                   f(*x.rhs);
                 },
                 [&](const K::Ce& x) { items(x.parts->items); },
                 [&](const K::WithUnit& x) { f(*x.expr); },
                 [&](const K::List& x) {
                   for (const syntax::Expr& elem : x.elems) f(elem);
                 },
                 [&](const K::Tuple& x) {
                   for (const syntax::Expr& elem : x.elems) f(elem);
                 },
                 [&](const K::Record& x) {
                   for (const syntax::FieldInit& field : x.parts->fields) f(field.value);
                 },
                 [&](const K::RecordUpdate& x) {
                   f(*x.base);
                   for (const syntax::FieldUpdate& update : x.updates) f(update.value);
                 },
                 [&](const K::Field& x) { f(*x.expr); },
                 [&](const K::Assign& x) { f(*x.value); },
                 [&](const auto&) {},
             },
             static_cast<const syntax::ExprKindVariant&>(e.kind));
}

}  // namespace

bool nests_deeply(const syntax::Expr& root) {
  std::vector<std::pair<const syntax::Expr*, uint32_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [e, above] = todo.back();
    todo.pop_back();
    const bool counts = std::holds_alternative<K::Lambda>(e->kind) ||
                        std::holds_alternative<K::If>(e->kind) ||
                        std::holds_alternative<K::Match>(e->kind);
    const uint32_t depth = above + (counts ? 1 : 0);
    if (depth >= kCompactLevel) return true;
    each_direct_subexpression(*e, [&](const syntax::Expr& child) { todo.push_back({&child, depth}); });
  }
  return false;
}

bool Printer::holds_block(const syntax::Expr& root) {
  if (const auto found = holds_block_.find(&root); found != holds_block_.end())
    return found->second;
  // Post-order without native recursion: a node is decided once all the
  // nodes below it are.
  std::vector<std::pair<const syntax::Expr*, bool>> todo{{&root, false}};
  while (!todo.empty()) {
    auto [e, children_done] = todo.back();
    todo.pop_back();
    if (holds_block_.count(e)) continue;
    if (std::holds_alternative<K::Block>(e->kind)) {
      holds_block_.emplace(e, true);
      continue;
    }
    if (!children_done) {
      todo.push_back({e, true});
      each_direct_subexpression(*e, [&](const syntax::Expr& child) {
        if (!holds_block_.count(&child)) todo.push_back({&child, false});
      });
      continue;
    }
    bool found = false;
    each_direct_subexpression(*e, [&](const syntax::Expr& child) {
      found = found || holds_block_.at(&child);
    });
    holds_block_.emplace(e, found);
  }
  return holds_block_.at(&root);
}

void Printer::expand_block(const std::vector<syntax::BlockStmt>& stmts, uint32_t level) {
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (i) text("\n");
    if (const auto* b = std::get_if<syntax::LetBinding>(&stmts[i])) {
      pad(level);
      let(*b, level);
    } else {
      statement(std::get<syntax::Expr>(stmts[i]), level);
    }
  }
}

void Printer::expand_statement(const syntax::Expr& e, uint32_t level) {
  // The one-line form of an if, match or lambda that holds a block would put
  // that block inside parentheses, which does not read back; such a
  // statement is laid out instead, after the targets of any assignments.
  if (compact_under(level)) {
    if (!holds_block(e)) {
      pad(level);
      statement_line(e);
      return;
    }
  } else if (!statement_needs_layout(e)) {
    pad(level);
    if (nests_deeply(e))
      statement_line(e);
    else
      whole(e);
    return;
  }
  pad(level);
  const syntax::Expr* value = &e;
  while (const auto* assign = std::get_if<K::Assign>(&value->kind)) {
    text(assign->name);
    text(" <- ");
    value = assign->value.get();
  }
  add({Op::LayoutTail, level, value, {}});
}

void Printer::expand_pattern(const syntax::Pattern& p) {
  using P = syntax::Pattern;
  std::visit(
      overloaded{
          [&](const P::Wildcard&) { text("_"); },
          [&](const P::Var& x) { text(x.name); },
          [&](const P::Int& x) { owned(std::to_string(x.value)); },
          [&](const P::Str& x) { owned(print_string(x.value)); },
          [&](const P::Bool& x) { text(x.value ? "true" : "false"); },
          [&](const P::Ctor& x) {
            if (x.args.empty()) {
              text(x.name);
              return;
            }
            text("(");
            text(x.name);
            for (const P& arg : x.args) {
              // `Some -3` would read as a constructor and a stray `-`.
              const auto* num = std::get_if<P::Int>(&arg);
              const bool negative = num && num->value < 0;
              text(negative ? " (" : " ");
              pattern(arg);
              if (negative) text(")");
            }
            text(")");
          },
          [&](const P::Record& x) {
            text(x.ty);
            text(" { ");
            for (size_t i = 0; i < x.fields.size(); ++i) {
              if (i) text(", ");
              const syntax::FieldPattern& f = x.fields[i];
              const auto* var = std::get_if<P::Var>(&f.pattern);
              text(f.name);
              if (var && var->name == f.name) continue;
              text(" = ");
              pattern(f.pattern);
            }
            text(" }");
          },
          [&](const P::Tuple& x) {
            text("(");
            for (size_t i = 0; i < x.elems.size(); ++i) {
              if (i) text(", ");
              pattern(x.elems[i]);
            }
            text(")");
          },
          [&](const P::List& x) {
            text("[");
            bool first = true;
            auto sep = [&] {
              if (!first) text(", ");
              first = false;
            };
            for (const P& q : x.prefix) {
              sep();
              pattern(q);
            }
            if (x.rest) {
              sep();
              text("*");
              pattern(*x.rest);
            }
            for (const P& q : x.suffix) {
              sep();
              pattern(q);
            }
            text("]");
          },
          [&](const P::Or& x) {
            text("(");
            for (size_t i = 0; i < x.alts.size(); ++i) {
              if (i) text(" | ");
              pattern(x.alts[i]);
            }
            text(")");
          },
          [&](const P::As& x) {
            text("(");
            pattern(*x.pattern);
            text(" as ");
            text(x.name);
            text(")");
          },
      },
      static_cast<const syntax::PatternVariant&>(p));
}

void Printer::expand_type(const syntax::TypeExpr& t, bool atom) {
  using T = syntax::TypeExpr;
  if (const auto* named = std::get_if<T::Named>(&t)) {
    const bool wrap = atom && !named->args.empty();
    if (wrap) text("(");
    text(named->name);
    for (const T& arg : named->args) {
      text(" ");
      type_atom(arg);
    }
    if (wrap) text(")");
  } else if (const auto* fun = std::get_if<T::Fun>(&t)) {
    if (atom) text("(");
    type_atom(*fun->param);
    if (fun->effects.empty()) {
      text(" -> ");
    } else {
      text(" ->{");
      for (size_t i = 0; i < fun->effects.size(); ++i) {
        if (i) text(", ");
        text(fun->effects[i]);
      }
      text("} ");
    }
    type(*fun->ret);
    if (atom) text(")");
  } else {
    const auto& tuple = std::get<T::Tuple>(t);
    text("(");
    for (size_t i = 0; i < tuple.elems.size(); ++i) {
      if (i) text(", ");
      type(tuple.elems[i]);
    }
    text(")");
  }
}

void Printer::expand_ce(const K::Ce& boxed) {
  const K::Ce::Parts& ce = *boxed.parts;
  text(syntax::CeBuilder::name(ce.builder));
  const bool lines = std::any_of(ce.items.begin(), ce.items.end(), ce_item_needs_lines);
  if (lines) {
    text(" {\n");
    ce_items(ce.items, 1);
    text("\n}");
    return;
  }
  text(" { ");
  for (size_t i = 0; i < ce.items.size(); ++i) {
    if (i) text(" ");
    ce_item(ce.items[i]);
  }
  text(" }");
}

void Printer::expand_ce_item(const syntax::CeItem& item) {
  using C = syntax::CeItem;
  std::visit(overloaded{
                 [&](const C::LetBang& x) {
                   text("let! ");
                   pattern(x.pattern);
                   text(" = ");
                   whole(x.expr);
                 },
                 [&](const C::Let& x) {
                   text("let ");
                   pattern(x.pattern);
                   text(" = ");
                   whole(x.expr);
                 },
                 [&](const C::DoBang& x) {
                   text("do! ");
                   whole(x.expr);
                 },
                 [&](const C::Return& x) {
                   text("return ");
                   whole(x.expr);
                 },
                 [&](const C::ReturnBang& x) {
                   text("return! ");
                   whole(x.expr);
                 },
                 [&](const C::Yield& x) {
                   text("yield ");
                   whole(x.expr);
                 },
                 [&](const C::YieldBang& x) {
                   text("yield! ");
                   whole(x.expr);
                 },
                 [&](const C::For& x) {
                   text("for ");
                   pattern(x.pattern);
                   text(" in ");
                   whole(x.source);
                   text(":");
                   for (const C& inner : x.body) {
                     text(" ");
                     ce_item(inner);
                   }
                 },
             },
             static_cast<const syntax::CeItemVariant&>(item));
}

void Printer::expand_ce_items(const std::vector<syntax::CeItem>& items, uint32_t pad_by,
                              bool columns) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) text("\n");
    if (columns)
      pad_columns(pad_by);
    else
      pad(pad_by);
    const auto* f = std::get_if<syntax::CeItem::For>(&items[i]);
    if (!f || !ce_item_needs_lines(items[i])) {
      ce_item(items[i]);
      continue;
    }
    if (columns || compact_under(pad_by)) {
      add({Op::CeForChain, 0, f, {}});
      continue;
    }
    text("for ");
    pattern(f->pattern);
    text(" in ");
    whole(f->source);
    text(":\n");
    ce_items(f->body, pad_by + 1);
  }
}

void Printer::expand_ce_for_chain(const syntax::CeItem::For& f) {
  const uint32_t keyword = column();
  text("for ");
  pattern(f.pattern);
  text(" in ");
  whole(f.source);
  text(":");
  // A body of one item that starts on the `for` line is that item alone.
  const auto* inner = f.body.size() == 1 ? std::get_if<syntax::CeItem::For>(&f.body[0]) : nullptr;
  if (inner && ce_item_needs_lines(f.body[0])) {
    text(" ");
    add({Op::CeForChain, 0, inner, {}});
    return;
  }
  text("\n");
  add({Op::CeItemsAt, keyword + 4, &f.body, {}});
}

}  // namespace printer::engine
