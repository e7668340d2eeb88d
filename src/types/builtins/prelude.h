#pragma once
// The twelve seed builders that put the built-in library's schemes into a value
// environment before a module's own declarations, and the process-wide map
// from each member's key to its printed type (completion detail lines).
// Every caller runs the builders in the order of `seed_all_preludes`.

#include <string>
#include <unordered_map>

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

}  // namespace types
