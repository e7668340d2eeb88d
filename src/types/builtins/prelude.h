#pragma once
// The twelve seed builders that put the built-in library's schemes into a value
// environment before a module's own declarations, the process-wide map from
// each member's key to its printed type (completion detail lines), and how
// each member is called (the lowering's arities).
// Every caller runs the builders in the order of `seed_all_preludes`.

#include <string>
#include <unordered_map>
#include <vector>

#include "types/ty.h"

namespace types {

void seed_prelude(Env& env);  // the 18 globals
void seed_list_prelude(Env& env);
void seed_set_prelude(Env& env);
void seed_map_prelude(Env& env);
void seed_string_prelude(Env& env);
void seed_format_prelude(Env& env);
void seed_decode_prelude(Env& env);
void seed_async_prelude(Env& env);
void seed_task_prelude(Env& env);  // Task.scope, Task.start, Encode.auto
void seed_option_prelude(Env& env);
void seed_result_prelude(Env& env);
void seed_seq_prelude(Env& env);

// Runs the twelve builders above in their fixed order.
void seed_all_preludes(Env& env);

using PreludeSignatures = std::unordered_map<std::string, std::string>;

// Key -> `show` of the member's type, for all 241 members; built on first use
// and shared, read-only, for the rest of the process.
const PreludeSignatures& prelude_signatures();

// How a member is called, read off its type: one slot per arrow along the
// chain of results (the arguments a full call takes; none for a value such
// as `Set.empty` or `Decode.int`), each holding the arrows along that
// argument's own chain when it is a function and 0 otherwise. `flip`,
// `('a -> 'b ->{'e} 'c) -> 'b -> 'a ->{'e} 'c`, takes 3 arguments and its
// slots are 2, 0, 0.
struct CallShape {
  std::vector<unsigned> slots;

  unsigned arity() const { return static_cast<unsigned>(slots.size()); }
};

// The call shapes of all 241 members, index for index with MEMBER_DOCS;
// built on first use and shared, read-only, for the rest of the process.
const std::vector<CallShape>& builtin_call_shapes();

}  // namespace types
