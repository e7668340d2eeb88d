#pragma once
// The module checker's result: every type error in discovery order, the hover
// records, the exports, the unfilled holes, the declared types that must
// support ordering, the JSON codecs of the module's decode sites and the
// recursive groups of its top-level bindings.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "lexer/span.h"
#include "types/codec.h"
#include "types/errors.h"
#include "types/exports.h"

namespace types {

// Top-level function bindings that call one another, checked together: each
// group the item indices of its members, ascending, the groups in the order
// of their first members.
using RecursiveGroups = std::vector<std::vector<std::size_t>>;

struct CheckOutcome {
  std::vector<TypeError> errors;
  std::vector<TypeSpan> type_spans;
  // Kept with the literal records that the lowering reads.
  std::vector<CalleeShape> callee_shapes;
  // Kept with them too: the reads typed `float` of a value whose number kind
  // its scheme leaves open, and the calls of a function whose result kind it
  // leaves open; Python holds an int there.
  std::vector<lexer::token::Span> open_number_floats;
  // Kept with them too: the expressions and bound names of type `Async`.
  std::vector<lexer::token::Span> async_values;
  // And the arguments of type `Async` (or functions giving one) that a
  // generic callee is given where its parameter is a type variable.
  std::vector<lexer::token::Span> async_args;
  // And the reads and calls whose value holds such numbers inside lists,
  // options, tuples, sequences, sets, maps and results, or is a function
  // whose result is one, with where the floats sit: "f" a number, "L…" a
  // list's items, "O…" an option's value, "S…" a sequence's items, "E…" a
  // set's items, "M……" a map's keys and values, "R……" a result's two sides,
  // "T<n>:…" a tuple's n items, "F<n>:…" the result of n arguments,
  // "D<record>|<n>:" and n times "<field>|…" a record's fields, "A<n>:" and
  // n times "<constructor>|<k>:…" the fields of a sum type's constructors
  // that hold floats, "Y" before one that is referred back to inside itself
  // by "B<j>:" (the j-th record or sum type from the top, at the same
  // arguments), "G<n>:" n argument shapes and then a type's own shape read
  // with its parameters open ("P<i>:" its i-th argument, "C<j>:<n>:" and n
  // argument shapes the type j again at other arguments), "." as is. A
  // record this module cannot name has an empty name, a constructor of a
  // module not imported here a leading ".".
  std::vector<std::pair<lexer::token::Span, std::string>> open_number_shapes;
  ModuleExports exports;
  std::vector<Hole> holes;
  std::set<std::string> ord_types;
  Codecs codecs;
  // The lowering defines the members of a group together and lets their
  // bodies reach one another, as the check did.
  RecursiveGroups recursive_groups;
};

}  // namespace types
