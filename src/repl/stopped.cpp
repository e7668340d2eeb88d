/*
 * Works out what survives when a run stops part-way. `member_of` turns a chunk position into a
 * module member, `keep_before` shrinks the definitions to what ran and still checks, and the
 * notice functions word the loss. Names come from a parse of the definitions as they stood before
 * the cut, so parsing has to come first.
 */
#include "repl/stopped.h"

#include <algorithm>
#include <variant>

#include "parser/ast/ast.h"
#include "repl/joined.h"

namespace repl {

std::optional<std::size_t> member_of(const ProgramChunks& program, std::size_t item,
                                     std::size_t chunk) {
  if (item >= program.members.size() || program.members[item].empty()) return std::nullopt;
  const std::vector<std::size_t>& starts = program.members[item];
  // `starts` must be ascending: the owner is the last member starting at or before `chunk`. With
  // starts 2, 5, 9, chunk 6 gives member 1; chunk 1 precedes them all and gives none.
  const auto after = std::upper_bound(starts.begin(), starts.end(), chunk);
  if (after == starts.begin()) return std::nullopt;
  return static_cast<std::size_t>(after - starts.begin()) - 1;
}

Kept keep_before(Definitions& defs, const Part& stop, std::size_t named_from) {
  auto parsed = parse_joined(defs.text(), defs.text_starts());
  if (!parsed) return Kept{defs.keep_checked(stop.item), false, {}};
  const std::vector<parser::ast::Item>& items = parsed->items;
  std::vector<Part> lost;
  std::size_t count = stop.item;
  // Stopping at member 0 means no member ran, so the module goes whole.
  if (stop.member && *stop.member > 0 && stop.item < items.size()) {
    if (const auto* module = std::get_if<parser::ast::Item::Module>(&items[stop.item])) {
      std::vector<Part> members;
      for (std::size_t m = *stop.member; m < module->lets.size(); ++m) {
        members.push_back(Part{stop.item, m});
      }
      const std::vector<Part> removed = defs.remove(members);
      // The module keeps the members that ran unless it had to go whole.
      if (!removed.empty() && removed.front().member) {
        count = stop.item + 1;
        lost = std::move(members);
      }
    }
  }
  Kept kept;
  kept.items = defs.keep_checked(count);
  // `keep_checked` may keep fewer items than asked. With a stop at item 3, member 2, a result of 4
  // means the module survived in part; a result of 2 loses it whole, so its separate members are
  // cleared and the loop lists items 2 and 3 instead.
  kept.partly = kept.items == stop.item + 1;
  if (!kept.partly) lost.clear();
  for (std::size_t i = kept.items; i < items.size(); ++i) {
    if (i != stop.item || !kept.partly) lost.push_back(Part{i, std::nullopt});
  }
  lost.erase(std::remove_if(lost.begin(), lost.end(),
                            [named_from](const Part& part) { return part.item < named_from; }),
             lost.end());
  kept.notice = not_kept_notice(part_names(items, lost, false));
  return kept;
}

std::string cut_entry_notice(const Definitions& defs, std::size_t from, std::size_t entry_first) {
  auto parsed = parse_joined(defs.text(), defs.text_starts());
  if (!parsed) return {};
  std::vector<Part> lost;
  // A stop before the entry still names only the entry's own items.
  for (std::size_t i = std::max(from, entry_first); i < parsed->items.size(); ++i) {
    lost.push_back(Part{i, std::nullopt});
  }
  // Types and measures bind no value: `part_names` names none of theirs.
  return not_kept_notice(part_names(parsed->items, lost, false));
}

std::string not_kept_notice(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return "(the definitions of " + name_list(names) +
         " did not run to their end: they are not kept)\n";
}

}  // namespace repl
