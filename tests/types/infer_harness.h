#pragma once
// A small driver for the inference tests: parses a source text, builds its
// declaration tables and starting environment with the checker's declaration
// pass, and infers its items in order the way the checking loop does (a
// `let` through infer_binding, a bare expression through infer_expr, an
// active-pattern declaration through infer_active_pattern, deferred field
// accesses settled after each item), without recursive groups. Tests
// read the printed types of the names bound and the first error with the
// source text its span covers.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "types/check/check.h"
#include "types/check/decl_pass.h"
#include "types/infer.h"
#include "types/show.h"

namespace types::testing {

struct Program {
  std::string source;
  parser::ast::Module module;
  Infer inf;
  Env env;
  std::vector<TypeError> errors;  // every item error, in order
  std::string parse_error;        // set when the source does not parse

  // The printed type of a name of the environment, with the final substitution.
  std::string type_of(const std::string& name) const {
    const Scheme* s = env.lookup(name);
    return s ? show(inf.apply(s->ty)) : "<unbound " + name + ">";
  }
  // The source text that a span covers.
  std::string text(lexer::token::Span span) const {
    if (span.end > source.size() || span.start > span.end) return "<bad span>";
    return source.substr(span.start, span.end - span.start);
  }
  // "message @ covered text" of the first error, or "" when there is none.
  std::string first_error() const {
    if (!parse_error.empty()) return "parse error: " + parse_error;
    if (errors.empty()) return "";
    return errors.front().message + " @ " + text(errors.front().span);
  }
};

// Parses `source` and runs the declaration pass; items are not inferred yet.
inline std::unique_ptr<Program> declare_program(std::string source, bool record_types = false) {
  auto p = std::make_unique<Program>();
  p->source = std::move(source);
  auto tokens = lexer::lex(p->source);
  if (!tokens.ok()) {
    p->parse_error = tokens.error().message;
    return p;
  }
  auto parsed = parser::parse(std::move(tokens).value());
  if (!parsed.ok()) {
    p->parse_error = parsed.error().display();
    return p;
  }
  p->module = std::move(parsed).value();
  DeclPassResult decls = build_decls(p->module.items, Imports{}, p->errors);
  p->inf.decls = std::move(decls.decls);
  p->inf.record_types = record_types;
  // Every binding's scheme is also computed by the plain algorithm and compared.
  p->inf.verify_generalize = true;
  p->env = std::move(decls.env);
  return p;
}

// The `let` items of a program, in source order.
inline std::vector<const parser::ast::LetBinding*> let_items(const Program& p) {
  std::vector<const parser::ast::LetBinding*> out;
  for (const parser::ast::Item& item : p.module.items) {
    if (const auto* let = std::get_if<parser::ast::LetBinding>(&item)) out.push_back(let);
  }
  return out;
}

inline std::unique_ptr<Program> infer_program(std::string source, bool record_types = false) {
  auto p = declare_program(std::move(source), record_types);
  if (!p->parse_error.empty()) return p;
  Infer& inf = p->inf;
  for (const parser::ast::Item& item : p->module.items) {
    bool failed = false;
    if (const auto* let = std::get_if<parser::ast::LetBinding>(&item)) {
      auto bound = inf.infer_binding(*let, p->env);
      if (bound.ok()) {
        for (auto& [name, scheme] : bound->names) p->env.insert_or_assign(name, std::move(scheme));
      } else {
        failed = true;
        p->errors.push_back(bound.error());
        for (const std::string& name : parser::ast::Pattern::bound_names(let->pattern)) {
          p->env.insert_or_assign(name, Scheme::mono(inf.fresh_var()));
        }
      }
    } else if (const auto* expr = std::get_if<parser::ast::Expr>(&item)) {
      auto t = inf.infer_expr(*expr, p->env);
      if (!t.ok()) {
        failed = true;
        p->errors.push_back(t.error());
      }
    } else if (const auto* ap = std::get_if<parser::ast::Item::ActivePattern>(&item)) {
      if (Status s = inf.infer_active_pattern(*ap, p->env); !s.ok()) {
        failed = true;
        p->errors.push_back(s.error());
      }
    } else {
      continue;
    }
    if (failed) {
      inf.discard_pending_fields();
    } else if (Status s = inf.settle_pending_fields(); !s.ok()) {
      p->errors.push_back(s.error());
    }
  }
  return p;
}

// A program and the first error inferring it gives.
struct FirstErrorRow {
  std::string source;
  std::string error;  // "message @ covered text", or "" for none
};

inline void expect_first_errors(const std::vector<FirstErrorRow>& rows) {
  for (const FirstErrorRow& row : rows) {
    auto p = infer_program(row.source);
    EXPECT_EQ(p->first_error(), row.error) << row.source;
  }
}

}  // namespace types::testing
