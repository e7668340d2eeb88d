#pragma once
// Turns the self tail calls of a lowered function body into a loop: the body of
// the `def` is wrapped in `while True:` and each `return name(args)` becomes an
// assignment of the arguments to the parameters followed by `continue`, so that
// deep recursion no longer grows the Python stack. For a function lowered from an
// `async` computation expression the loop goes inside its inner `async def` and
// the calls rewritten are `return await name(args)`. When a self tail call exists
// but a loop would change the meaning, the body comes back unchanged with a note.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lowering/read_later.h"
#include "python_emitter/free_names.h"
#include "python_emitter/py_stmt.h"

namespace lowering::self_tail_call {

struct Rewritten {
  std::vector<python_emitter::PyStmt> body;
  std::optional<std::string> note;
};

// Fresh temporary and function names, taken only when a rewrite needs them,
// and what calls may assign: an operand that reads it is not left to be read
// after a call that the rewrite computes first (see read_later.h).
// `in_place` false keeps every accumulator of the loop copied at each
// round as written (maps, sets, lists, strings, record fields), so that the
// loop can be compared with its in-place form.
struct FreshNames {
  std::function<std::string()> tmp;
  std::function<std::string()> fn;
  const AssignedByCalls* assigned = nullptr;
  bool in_place = true;
};

// A parameter that holds a record accumulator, which the loop keeps as one
// slot per field: every self tail call passes it on as it is or as a record
// of its class built from its fields (`St(f(st.items), st.total + 1)`), and
// the body reads it only by its fields or returns it. `updatable` gives, per
// parameter of the loop (those before the record, one per field, those
// after it), what `updatable` of `rewrite` gives per parameter.
struct RecordParam {
  std::size_t position = 0;
  std::string cls;                  // the record's Python class
  std::vector<std::string> fields;  // Python field names, in declared order
  std::vector<bool> updatable;
};

// A parameter taken apart by a tuple pattern of variables, which the loop
// keeps as one slot per part when every self tail call passes a tuple there:
// `updatable` gives, per parameter of the loop (those before the tuple, one
// per part, those after it), what `updatable` of `rewrite` gives per
// parameter.
struct TupleParam {
  std::size_t position = 0;
  std::vector<bool> updatable;
};

// The loop's parameters, with the record's slots in its place, and the
// statements that fill the slots from the record the function was given.
struct SlottedRecord {
  std::vector<std::string> params;
  std::vector<python_emitter::PyStmt> entry;
};

// Rewrites `rest`, the body after its leading declarations, to keep the
// record of `record` in slots named by `tmp`: each field read becomes a read
// of its slot, each self tail call passes the slots, and a returned record is
// built from them. nullopt, with `rest` unchanged and no name taken, when the
// body uses the record in any other way. (tail_record_slots.cpp)
std::optional<SlottedRecord> slot_record(std::string_view name,
                                         const std::vector<std::string>& params,
                                         const RecordParam& record,
                                         std::vector<python_emitter::PyStmt>& rest,
                                         const std::function<std::string()>& tmp);

// Rewrites `rest` to keep the tuple of `tuple` in its parts: the statement
// that takes it apart, first in `rest`, moves in front of the loop (as the
// `entry` of the result) and each self tail call passes the parts. nullopt,
// with `rest` unchanged, when the body reads the tuple in any other way.
// (tail_record_slots.cpp)
std::optional<SlottedRecord> slot_tuple(std::string_view name,
                                        const std::vector<std::string>& params,
                                        const TupleParam& tuple,
                                        std::vector<python_emitter::PyStmt>& rest);

// The body to emit under `def name(params):` and the note of a refused rewrite.
// Never fails: a body that cannot or need not loop comes back as it was given.
// With `fresh`, a body whose closures capture the variables of a round still
// becomes a loop, each round in its own call of an inner function, and a list
// that the body walks by self calls, in tail position or not, is walked over
// an index (see list_walk.h).
//
// A self tail call that builds a string on a parameter appends to it (in a
// round of its own too, unless a closure reads the string), and
// one that builds a map or set on a parameter marked in `updatable` (one
// flag per parameter: nothing but the parameter holds its object) updates a
// copy that the loop makes once, in place. With `fresh`, the record
// accumulator of `record`, when the body allows, is kept in slots
// (`slot_record`), each updated in place or rebound as a parameter would be.
// A map marked in `grouped` whose self tail call grows one group
// (`Map.add k (List.concat (Map.findOr k [] m) [x]) m`, or of a set) grows
// in place the groups that the loop made.
Rewritten rewrite(std::string_view name, const std::vector<std::string>& params,
                  std::vector<python_emitter::PyStmt> body, const FreshNames* fresh = nullptr,
                  const std::vector<bool>& updatable = {}, const RecordParam* record = nullptr,
                  const std::vector<bool>& grouped = {}, const TupleParam* tuple = nullptr);

// Replaces, in place, each `return name(args)` in tail position of `stmts` (also
// inside the branches of `if` and the cases of `match`) by `rebind`; sets
// `changed` when it replaced one.
void rewrite_stmts(std::vector<python_emitter::PyStmt>& stmts, std::string_view name,
                   const std::vector<std::string>& params, bool& changed);
// What takes the place of one self tail call, made from its arguments.
using Replacement =
    std::function<std::vector<python_emitter::PyStmt>(std::vector<python_emitter::PyExpr>)>;
// As `rewrite_stmts`, each call replaced by what `replace` makes of its arguments.
void rewrite_stmts_with(std::vector<python_emitter::PyStmt>& stmts, std::string_view name,
                        const std::vector<std::string>& params, const Replacement& replace);
// The same for `return await name(args)`.
void rewrite_await_stmts(std::vector<python_emitter::PyStmt>& stmts, std::string_view name,
                         const std::vector<std::string>& params, bool& changed);

// `p = a` (one parameter) or `p1, p2 = (a1, a2)`, then `continue`. `args` holds
// one expression per parameter; every argument is evaluated before any
// parameter changes.
std::vector<python_emitter::PyStmt> rebind(const std::vector<std::string>& params,
                                           std::vector<python_emitter::PyExpr> args);

// `first` followed by `second`.
std::vector<python_emitter::PyStmt> join(std::vector<python_emitter::PyStmt> first,
                                         std::vector<python_emitter::PyStmt> second);

// The names whose value belongs to one round of the loop: the parameters and
// every name that `python_emitter::collect_binders` finds in `body` (each round
// binds them afresh, so a closure that outlives its round must not share them
// with the next one).
python_emitter::NameSet frame_names(std::span<const python_emitter::PyStmt> body,
                                    const std::vector<std::string>& params);

// Statement predicates. A self tail call is a `return` of a call of `name` with
// `arity` positional arguments (awaited: `return await` of one), directly in the
// statement or in the branches of an `if` or the case bodies of a `match`.
bool has_self_tail_call(const python_emitter::PyStmt& stmt, std::string_view name,
                        std::size_t arity);
bool has_await_self_tail_call(const python_emitter::PyStmt& stmt, std::string_view name,
                              std::size_t arity);

}  // namespace lowering::self_tail_call
