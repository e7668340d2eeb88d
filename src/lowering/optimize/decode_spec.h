#pragma once
// Decoder specialisation: a `Decode.decodeString d text` call whose decoder is
// built only from the fixed combinators of `Decode` (and from module-level
// values that are such decoders) becomes straight-line Python: `json.loads`,
// a walk of `isinstance` checks, and `Ok` of the value or `Error` of an
// `Exception` record. Classification turns the decoder into a `Plan` or
// declines; the source expressions embedded in the plan (field keys, map
// functions, succeed values, fail messages) are lowered once, in plan order,
// into configs that the walk consumes in the same order.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lowering/lowerer.h"
#include "parser/ast/ast.h"
#include "python_emitter/py_expr.h"

namespace lowering::decode_spec {

// The shape of a decoder; embedded source expressions are borrowed from the
// syntax tree, which outlives the call site's lowering.
struct Plan {
  struct String {};
  struct Int {};
  struct Float {};
  struct Bool {};
  struct Field {
    const parser::ast::Expr* key = nullptr;
    std::unique_ptr<Plan> decoder;
  };
  struct List {
    std::unique_ptr<Plan> element;
  };
  struct Nullable {
    std::unique_ptr<Plan> inner;
  };
  struct Map {  // Decode.map .. Decode.map4
    std::vector<Plan> decoders;
    const parser::ast::Expr* fn = nullptr;
  };
  struct Succeed {
    const parser::ast::Expr* value = nullptr;
  };
  struct Fail {
    const parser::ast::Expr* message = nullptr;
  };
  struct OneOf {
    std::vector<Plan> alternatives;
  };
  using Node = std::variant<String, Int, Float, Bool, Field, List, Nullable, Map, Succeed, Fail,
                            OneOf>;
  Node node;
};

// `name(args)`.
python_emitter::PyExpr call(std::string_view name, std::vector<python_emitter::PyExpr> args);

// The plan of `decoder`, or nullopt to decline. `locals` are the call site's
// local names, `bound` those plus the names of every enclosing Python scope,
// `visiting` the module-level decoders being inlined (empty at a call site).
std::optional<Plan> classify_decoder(const Lowerer& lowerer, const parser::ast::Expr& decoder,
                                     const Locals& locals, const NameSet& bound,
                                     NameSet& visiting);

// Lowers the embedded expressions in plan order: their statements go to
// `out`, one config per expression to `configs` (a temporary unless simple).
Status lower_configs(Lowerer& lowerer, const Plan& plan, const Locals& locals, Stmts& out,
                     std::deque<python_emitter::PyExpr>& configs);

// Appends the checks that decode the JSON value held in the variable
// `value_name` and returns the decoded value; takes configs from the front.
python_emitter::PyExpr emit_plan(Lowerer& lowerer, const Plan& plan, std::string_view value_name,
                                 Stmts& out, std::deque<python_emitter::PyExpr>& configs);

// How many Python blocks (`try`, `except`, `for`) the walk of `plan` nests.
unsigned block_depth(const Plan& plan);

}  // namespace lowering::decode_spec
