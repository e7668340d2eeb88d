/*
 * Prints the hover records of a range during a running check: it walks back from the newest
 * record, applies the current substitution to each type found, and gives up when one still holds a
 * variable free in the environment.
 */
#include "types/check/live_check.h"

#include <algorithm>
#include <unordered_set>

#include "types/infer.h"
#include "types/infer_internal.h"
#include "types/show.h"
#include "types/type_ops.h"

namespace types {

namespace {

using lexer::token::Span;

bool holds_any(const Ty& t, const std::unordered_set<uint32_t>& vars) {
  if (t.closed() || vars.empty()) return false;
  bool found = false;
  VarSink check = [&](uint32_t v) { found = found || vars.count(v) != 0; };
  free_type_vars(t, check);
  free_unit_vars(t, check);
  free_num_vars(t, check);
  free_eff_vars(t, check);
  return found;
}

}  // namespace

std::optional<std::vector<TypeSpan>> LiveCheck::settled_records(Span range) const {
  if (!inf || !env) return std::nullopt;
  // The records are in the order of the items: walking back from the
  // newest, those of later items come first and those of earlier ones end
  // the walk.
  std::vector<std::pair<Span, const Ty*>> found;
  bool before = false;
  auto visit = [&](const std::vector<std::pair<Span, Ty>>& records) {
    for (auto it = records.rbegin(); it != records.rend() && !before; ++it) {
      const Span span = it->first;
      if (span.end <= span.start) continue;  // holds no position
      // For a range of 40 to 60, a record at 30 to 40 ends the walk, while one at 35 to 50 is
      // merely passed over.
      if (span.end <= range.start) {
        before = true;
      } else if (range.start <= span.start && span.end <= range.end) {
        found.emplace_back(span, &it->second);
      }
    }
  };
  // `expr_types` holds the newest records, so it goes before the blocks, which are taken last to
  // first.
  visit(inf->expr_types);
  for (auto block = inf->expr_type_blocks.rbegin();
       block != inf->expr_type_blocks.rend() && !before; ++block)
    visit(**block);
  std::reverse(found.begin(), found.end());

  std::unordered_set<uint32_t> open;
  env->for_each_open([&](const std::string&, const Scheme& s) { add_free_of(*inf, s, open); });
  std::vector<TypeSpan> out;
  out.reserve(found.size());
  for (const auto& [span, ty] : found) {
    Ty applied = inf->apply(*ty);
    // One open type leaves the whole range unanswered, so a caller never gets a partial list.
    if (holds_any(applied, open)) return std::nullopt;
    out.push_back(TypeSpan{show(applied), effect_summary(applied), span});
  }
  return out;
}

}  // namespace types
