#pragma once
// What a session keeps of definitions whose run stopped part-way (an
// exception, Ctrl-C, a worker that died): the definitions before the one
// that stopped, a nested module with the members that ran, and a notice
// naming what is not kept, whose types the user was shown before the run.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "repl/definitions.h"
#include "repl/program.h"

namespace repl {

// The member of the nested module `item` of `program` that chunk `chunk` of
// the item belongs to; none for other items, and for a module whose members
// could not be told apart.
std::optional<std::size_t> member_of(const ProgramChunks& program, std::size_t item,
                                     std::size_t chunk);

struct Kept {
  std::size_t items = 0;  // how many leading items are kept
  bool partly = false;    // the last of them is a module cut back to the members that ran
  std::string notice;     // a line naming what is not kept; empty when no name goes
};

// Keeps the definitions before `stop` (before a module's member: the module
// with its members before it), and fewer while what is left does not check
// on its own (an item may name a later one). The notice names what goes
// from item `named_from` on (what went before it was named already).
Kept keep_before(Definitions& defs, const Part& stop, std::size_t named_from = 0);

// The notice for the definitions of an entry (its items from `entry_first`
// on) that go from its item `from` on, its type and measure declarations
// excepted (their classes are in place): to be given before they go.
std::string cut_entry_notice(const Definitions& defs, std::size_t from, std::size_t entry_first);

// The notice for the names (as `part_names` gives them) of definitions that
// did not run to their end and are not kept; empty when there are none.
std::string not_kept_notice(const std::vector<std::string>& names);

}  // namespace repl
