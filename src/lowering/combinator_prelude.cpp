/*
 * Builds the Python definitions of small helper functions (constant, argument swap, pair access,
 * sign) as syntax trees. One sorted table gives each helper its name, its parameters and a
 * function that makes the returned expression. A name is looked up there by binary search, and the
 * expression made for its row is wrapped in a one-line `def`.
 */
#include "lowering/combinator_prelude.h"

#include <algorithm>
#include <array>
#include <string>

#include "lowering/decode_prelude.h"
#include "lowering/syntax_builders.h"
#include "lowering/name_table.h"
#include "support/result.h"

namespace lowering::combinator_prelude {

using python_emitter::PyBinOp;
using python_emitter::PyExpr;
using python_emitter::PyStmt;
namespace b = lowering::decode_prelude;

namespace {

// Shared by `_ov_const` and `_ov_id`, so both rows must name their first parameter `x`.
PyExpr first() { return b::name("x"); }

// Called as `_ov_flip(f, 1, 2)`, the helper returns `f(2, 1)`.
PyExpr flip() { return b::call("f", b::args(b::name("y"), b::name("x"))); }

PyExpr fst() { return b::subscript(b::name("p"), b::integer(0)); }

PyExpr ignore() { return PyExpr::None{}; }

// `(x > 0) - (x < 0)`: the difference of two bools, so the result is the int
// -1, 0 or 1 for ints and floats alike.
PyExpr sign() {
  return b::binop(PyBinOp::Sub, b::compare(b::name("x"), PyBinOp::Gt, b::integer(0)),
                  b::compare(b::name("x"), PyBinOp::Lt, b::integer(0)));
}

PyExpr snd() { return b::subscript(b::name("p"), b::integer(1)); }

struct Entry {
  std::string_view name;
  // Rows with fewer than three parameters leave the tail empty; `arity` says how many to read.
  std::array<std::string_view, 3> params;
  std::size_t arity;
  // A function, not a stored tree, so each build gets a fresh expression it can move from.
  PyExpr (*value)();
};

// The family, one row per function, in byte order of the names.
constexpr std::array<Entry, 7> kTable = {{
    {"_ov_const", {"x", "y"}, 2, first},
    {"_ov_flip", {"f", "x", "y"}, 3, flip},
    {"_ov_fst", {"p"}, 1, fst},
    {"_ov_id", {"x"}, 1, first},
    {"_ov_ignore", {"x"}, 1, ignore},
    {"_ov_sign", {"x"}, 1, sign},
    {"_ov_snd", {"p"}, 1, snd},
}};

static_assert(names_ascend(kTable), "lookup is a binary search");

const Entry* find(std::string_view fn) { return find_named(kTable, fn); }

}  // namespace

std::vector<std::string_view> names() { return names_of(kTable); }

bool is_name(std::string_view fn) { return find(fn) != nullptr; }

PyStmt build(std::string_view fn) {
  const Entry* entry = find(fn);
  if (entry == nullptr) {
    std::string what = "unknown combinator helper " + std::string(fn);
    support::invariant_failure(what.c_str());
  }
  // For `_ov_fst` the arity is 1, so only `p` is copied and the two empty slots stay out of the
  // signature.
  std::vector<std::string_view> params(entry->params.begin(), entry->params.begin() + entry->arity);
  return def_return(entry->name, params, entry->value());
}

// The set iterates in ascending order, so the same helpers come out in the same order on each run.
std::vector<PyStmt> generate(const std::set<std::string>& used) {
  std::vector<PyStmt> out;
  out.reserve(used.size());
  for (const std::string& fn : used) out.push_back(build(fn));
  return out;
}

PyStmt def_return(std::string_view fn, const std::vector<std::string_view>& params, PyExpr value) {
  return return_def(fn, params, std::move(value));
}

}  // namespace lowering::combinator_prelude
