#include "repl/definitions.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "diagnostics/render.h"
#include "lib/analysis.h"
#include "lib/parse.h"
#include "lsp/resolve.h"
#include "repl/entries.h"
#include "repl/program.h"
#include "repl/text.h"
#include "types/check/groups.h"
#include "types/check/hover_types.h"
#include "types/errors.h"
#include "types/ty.h"

namespace repl {

namespace {

namespace ast = parser::ast;

// Only plain identifiers are renamed: an operator binding keeps its name.
bool renamable(std::string_view name) {
  if (name.empty()) return false;
  const unsigned char first = static_cast<unsigned char>(name.front());
  return first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') ||
         first >= 0x80;
}

// The compiled name of the `count`-th top-level binding of `name`. Names with
// the compiler's prefix are its own, so none of them is a name the user
// meant; the count keeps them apart from one another.
std::string compiled_name(const std::string& name, unsigned count) {
  if (count <= 1 || !renamable(name)) return name;
  return "_ov_" + name + "_" + std::to_string(count);
}

struct Edit {
  std::size_t start;
  std::size_t end;
  std::string text;
};

// What an item declares that a later declaration replaces; empty for a
// `let`, whose names are bound again instead, and for an expression.
std::vector<std::string> declared_keys(const ast::Item& item) {
  std::vector<std::string> keys;
  if (const auto* measure = std::get_if<ast::Item::Measure>(&item)) {
    keys.push_back("measure " + measure->name);
  } else if (const auto* type = std::get_if<ast::Item::Type>(&item)) {
    keys.push_back("type " + type->name);
  } else if (const auto* ext = std::get_if<ast::Item::Extern>(&item)) {
    keys.push_back("value " + ext->name);
  } else if (const auto* module = std::get_if<ast::Item::Module>(&item)) {
    keys.push_back("module " + module->name);
  } else if (const auto* import = std::get_if<ast::Item::ExternImport>(&item)) {
    std::string dotted;
    for (const std::string& segment : import->module) {
      if (!dotted.empty()) dotted.push_back('.');
      dotted += segment;
    }
    keys.push_back("import " + import->alias.value_or(dotted));
  } else if (const auto* pattern = std::get_if<ast::Item::ActivePattern>(&item)) {
    for (const ast::ApCase& c : pattern->cases) keys.push_back("pattern " + c.name);
  }
  return keys;
}

// `parts` (ascending) as they can be removed from `module`: a member of a
// module that does not begin a line of its own after the module's, or whose
// module would be left with no member, goes with its whole module.
std::vector<Part> removable(std::string_view text, const ast::Module& module,
                            const std::vector<Part>& parts) {
  std::vector<Part> out;
  for (std::size_t at = 0; at < parts.size();) {
    const std::size_t item = parts[at].item;
    std::size_t next = at;
    bool whole = false;
    while (next < parts.size() && parts[next].item == item) {
      whole = whole || !parts[next].member;
      ++next;
    }
    if (item >= module.items.size()) {
      at = next;
      continue;
    }
    const auto* mod = std::get_if<ast::Item::Module>(&module.items[item]);
    if (!whole && mod != nullptr) {
      const std::size_t module_line = item_cut(text, module, item);
      std::vector<Part> members;
      for (std::size_t k = at; k < next; ++k) {
        const std::size_t m = *parts[k].member;
        if (m >= mod->lets.size() || (!members.empty() && members.back().member == m)) continue;
        if (line_start(text, mod->lets[m].span.start) <= module_line) whole = true;
        members.push_back(parts[k]);
      }
      if (members.size() >= mod->lets.size()) whole = true;
      if (!whole) out.insert(out.end(), members.begin(), members.end());
    }
    if (whole || mod == nullptr) out.push_back(Part{item, std::nullopt});
    at = next;
  }
  return out;
}

// The ranges of `text` (whose parse is `module`) that hold `parts`, as
// `removable` gave them, ascending.
std::vector<std::pair<std::size_t, std::size_t>> part_ranges(std::string_view text,
                                                             const ast::Module& module,
                                                             const std::vector<Part>& parts) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const Part& part : parts) {
    std::size_t from = item_cut(text, module, part.item);
    std::size_t to = item_cut(text, module, part.item + 1);
    if (part.member) {
      const auto& lets = std::get<ast::Item::Module>(module.items[part.item]).lets;
      from = line_start(text, lets[*part.member].span.start);
      if (*part.member + 1 < lets.size()) to = line_start(text, lets[*part.member + 1].span.start);
    }
    if (!ranges.empty() && from < ranges.back().second) continue;
    if (from < to) ranges.emplace_back(from, to);
  }
  return ranges;
}

// `text` without `cuts` (ascending, apart); the entry starts move with the
// text.
std::string without_ranges(std::string_view text,
                           const std::vector<std::pair<std::size_t, std::size_t>>& cuts,
                           EntryStarts& starts) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const auto& [from, to] : cuts) {
    out.append(text.substr(at, from - at));
    at = to;
  }
  out.append(text.substr(at));
  for (std::size_t& start : starts) {
    std::size_t removed = 0;
    for (const auto& [from, to] : cuts) {
      if (start >= to) {
        removed += to - from;
      } else if (start >= from) {
        removed += start - from;  // the entry now begins where the cut was
      }
    }
    start -= removed;
  }
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  cut_starts(starts, out.size() + 1);
  return out;
}

}  // namespace

Definitions::Definitions() { reset_names(); }

std::vector<std::size_t> Definitions::redeclared(const ast::Module& entry) const {
  std::vector<std::size_t> items;
  std::vector<std::string> keys;
  for (const ast::Item& item : entry.items) {
    for (std::string& key : declared_keys(item)) keys.push_back(std::move(key));
  }
  if (keys.empty()) return items;
  std::sort(keys.begin(), keys.end());
  auto parsed = parse_joined(text_, text_starts_);
  if (!parsed) return items;
  for (std::size_t i = 0; i < parsed->items.size(); ++i) {
    for (const std::string& key : declared_keys(parsed->items[i])) {
      if (std::binary_search(keys.begin(), keys.end(), key)) {
        items.push_back(i);
        break;
      }
    }
  }
  return items;
}

std::vector<Part> Definitions::remove(const std::vector<Part>& parts) {
  if (parts.empty()) return {};
  auto text = parse_joined(text_, text_starts_);
  auto code = parse_joined(code_, code_starts_);
  if (!text || !code || text->items.size() != code->items.size()) return {};
  // Both forms hold the same items and members; where they do not, the
  // item goes whole.
  std::vector<Part> removed;
  for (Part part : removable(text_, *text, parts)) {
    if (part.member) {
      const auto* mod = std::get_if<ast::Item::Module>(&code->items[part.item]);
      const auto& lets = std::get<ast::Item::Module>(text->items[part.item]).lets;
      if (mod == nullptr || mod->lets.size() != lets.size()) part.member.reset();
    }
    if (!removed.empty() && removed.back().item == part.item &&
        (!part.member || !removed.back().member)) {
      removed.back().member.reset();
      continue;
    }
    removed.push_back(part);
  }
  text_ = without_ranges(text_, part_ranges(text_, *text, removed), text_starts_);
  code_ = without_ranges(code_, part_ranges(code_, *code, removed), code_starts_);
  // Each name stands for its last binding among the items left.
  current_.clear();
  std::size_t next = 0;
  for (std::size_t i = 0; i < text->items.size(); ++i) {
    while (next < removed.size() && removed[next].item < i) ++next;
    if (next < removed.size() && removed[next].item == i && !removed[next].member) continue;
    const auto* as_entered = std::get_if<ast::LetBinding>(&text->items[i]);
    const auto* compiled = std::get_if<ast::LetBinding>(&code->items[i]);
    if (as_entered == nullptr || compiled == nullptr) continue;
    const auto names = ast::LetBinding::bound_vars(*as_entered);
    const auto code_names = ast::LetBinding::bound_vars(*compiled);
    for (std::size_t n = 0; n < names.size() && n < code_names.size(); ++n) {
      current_[std::string(names[n].first)] = std::string(code_names[n].first);
    }
  }
  return removed;
}

void Definitions::reset_names() {
  current_.clear();
  counts_.clear();
  // The built-in `print` shows values; a user's `print` is a later binding.
  counts_["print"] = 1;
}

Renamed Definitions::rewrite(std::string_view entry, const ast::Module& parsed, Names& current,
                             Counts& counts) {
  const std::vector<ast::Item>& items = parsed.items;
  // Each item's bindings and their compiled names, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> binds(items.size());
  std::vector<Edit> edits;
  auto edit = [&](lexer::token::Span span, const std::string& name, const std::string& to) {
    if (to == name || span.end > entry.size() || span.start > span.end) return;
    if (entry.substr(span.start, span.end - span.start) != name) return;
    edits.push_back({span.start, span.end, to});
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* let = std::get_if<ast::LetBinding>(&items[i]);
    if (let == nullptr) continue;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) {
      std::string key(name);
      std::string to = compiled_name(key, ++counts[key]);
      edit(span, key, to);
      binds[i].emplace_back(std::move(key), std::move(to));
    }
  }

  std::vector<std::size_t> starts(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) starts[i] = item_start(items[i]);
  const lsp::resolve::Resolver resolved = lsp::resolve::walk(items);
  std::vector<std::vector<const lsp::resolve::Reference*>> uses(items.size());
  for (const lsp::resolve::Reference& ref : resolved.refs) {
    const auto& target = static_cast<const lsp::resolve::TargetVariant&>(ref.target);
    if (!std::holds_alternative<lsp::resolve::Target::Global>(target)) continue;
    auto after = std::upper_bound(starts.begin(), starts.end(), ref.span.start);
    if (after == starts.begin()) continue;
    uses[static_cast<std::size_t>(after - starts.begin()) - 1].push_back(&ref);
  }

  // A member of a recursive group reaches the other members, as the checker
  // links them, even where an earlier binding of their name is in view.
  std::vector<const std::vector<std::size_t>*> group_of(items.size(), nullptr);
  const types::RoleMap roles = types::find_recursive_groups(items);
  for (const auto& [index, role] : roles) {
    if (const auto* head = std::get_if<types::run::Role::Head>(&role.v)) {
      for (std::size_t member : head->members) group_of[member] = &head->members;
    }
  }
  auto group_peer = [&](std::size_t i, const std::string& name) -> const std::string* {
    if (group_of[i] == nullptr) return nullptr;
    for (std::size_t j : *group_of[i]) {
      if (j == i) continue;
      for (const auto& [bound, to] : binds[j]) {
        if (bound == name) return &to;
      }
    }
    return nullptr;
  };

  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto* let = std::get_if<ast::LetBinding>(&items[i]);
    for (const lsp::resolve::Reference* ref : uses[i]) {
      const std::string& name =
          std::get<lsp::resolve::Target::Global>(
              static_cast<const lsp::resolve::TargetVariant&>(ref->target))
              .name;
      const std::string* to = nullptr;
      if (let != nullptr && !let->params.empty()) {
        // A function with parameters is recursive in its own body (a
        // lambda's body sees the earlier binding).
        for (const auto& [bound, compiled] : binds[i]) {
          if (bound == name) to = &compiled;
        }
      }
      if (to == nullptr) to = group_peer(i, name);
      if (to == nullptr) {
        auto found = current.find(name);
        if (found != current.end()) to = &found->second;
      }
      if (to != nullptr) edit(ref->span, name, *to);
    }
    for (auto& [bound, compiled] : binds[i]) current[bound] = compiled;
  }

  std::sort(edits.begin(), edits.end(),
            [](const Edit& a, const Edit& b) { return a.start < b.start; });
  Renamed out;
  out.code.reserve(entry.size() + 16 * edits.size());
  std::size_t at = 0;
  for (const Edit& e : edits) {
    if (e.start < at) continue;  // a span seen twice
    out.code.append(entry.substr(at, e.start - at)).append(e.text);
    out.renames.push_back({e.start, e.end, e.text.size()});
    at = e.end;
  }
  out.code.append(entry.substr(at));
  return out;
}

std::size_t Renamed::entry_offset(std::size_t at) const {
  // Offsets in the code run ahead of the entry's by what the renames added.
  std::size_t shift = 0;
  for (const Rename& rename : renames) {
    const std::size_t code_start = rename.start + shift;
    if (at < code_start) break;
    if (at < code_start + rename.size) return std::min(rename.start + (at - code_start), rename.end);
    shift += rename.size - (rename.end - rename.start);
  }
  return at - shift;
}

std::string render_compiled_error(std::string_view program, std::size_t at,
                                  const Renamed& renamed, std::string_view entry,
                                  std::size_t from, const orvel::CompileError& error) {
  // A lowering error has no place of its own: it belongs to the entry.
  const lexer::token::Span span =
      std::holds_alternative<lowering::LowerError>(
          static_cast<const orvel::CompileErrorVariant&>(error))
          ? lexer::token::Span{at, at}
          : error.span();
  const std::string message = user_names(orvel::CompileError::message(error));
  if (span.start >= at && span.start <= span.end && span.end <= at + renamed.code.size()) {
    const lexer::token::Span local{from + renamed.entry_offset(span.start - at),
                                   from + renamed.entry_offset(span.end - at)};
    if (local.end <= entry.size()) {
      return diagnostics::render(entry, diagnostics::Severity::Error, message, local);
    }
  }
  return diagnostics::render(program, diagnostics::Severity::Error, message, span);
}

std::string user_names(std::string_view text) {
  constexpr std::string_view kPrefix = "_ov_";
  auto word_byte = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || static_cast<unsigned char>(c) >= 0x80;
  };
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found = text.find(kPrefix); found != std::string_view::npos;
       found = text.find(kPrefix, found + 1)) {
    if (found < at || (found > 0 && word_byte(text[found - 1]))) continue;
    std::size_t end = found + kPrefix.size();
    while (end < text.size() && word_byte(text[end])) ++end;
    // name, "_", a count of two or more, and the underscores that Python
    // names of the compiler's prefix get
    std::string_view word = text.substr(found + kPrefix.size(), end - found - kPrefix.size());
    while (!word.empty() && word.back() == '_') word.remove_suffix(1);
    const std::size_t underscore = word.rfind('_');
    if (underscore == std::string_view::npos || underscore == 0 ||
        underscore + 1 == word.size()) {
      continue;
    }
    const std::string_view count = word.substr(underscore + 1);
    if (!std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        count.front() == '0' || count == "1") {
      continue;
    }
    out.append(text.substr(at, found - at)).append(word.substr(0, underscore));
    at = end;
  }
  out.append(text.substr(at));
  return out;
}

void Definitions::note_names(const ast::Module& parsed, Appended& out) const {
  // The rewrite changes the entries of the names the entry binds, and no others.
  for (const ast::Item& item : parsed.items) {
    const auto* let = std::get_if<ast::LetBinding>(&item);
    if (let == nullptr) continue;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) {
      std::string key(name);
      auto current = current_.find(key);
      out.names.emplace_back(key, current == current_.end()
                                      ? std::nullopt
                                      : std::optional<std::string>(current->second));
      auto count = counts_.find(key);
      out.counts.emplace_back(std::move(key), count == counts_.end()
                                                  ? std::nullopt
                                                  : std::optional<unsigned>(count->second));
    }
  }
}

void Definitions::restore_names(Appended& noted) {
  // Backwards, so that a name bound twice gets what it had first.
  for (auto it = noted.names.rbegin(); it != noted.names.rend(); ++it) {
    if (it->second) {
      current_[it->first] = std::move(*it->second);
    } else {
      current_.erase(it->first);
    }
  }
  for (auto it = noted.counts.rbegin(); it != noted.counts.rend(); ++it) {
    if (it->second) {
      counts_[it->first] = *it->second;
    } else {
      counts_.erase(it->first);
    }
  }
}

Renamed Definitions::code_of(std::string_view entry, const ast::Module& parsed) {
  // Rewritten against the session's own names, which are put back after:
  // copying them would cost the whole session per entry.
  Appended noted;
  note_names(parsed, noted);
  Renamed code = rewrite(entry, parsed, current_, counts_);
  restore_names(noted);
  return code;
}

Definitions::Appended Definitions::append(std::string_view entry, std::string_view code,
                                          const ast::Module& parsed) {
  Appended appended;
  appended.text_size = text_.size();
  appended.code_size = code_.size();
  note_names(parsed, appended);
  rewrite(entry, parsed, current_, counts_);
  text_starts_.push_back(text_.size() + 1);
  code_starts_.push_back(code_.size() + 1);
  text_ = join_source(text_, entry);
  code_ = join_source(code_, code);
  return appended;
}

void Definitions::take_back(Appended appended) {
  text_.resize(appended.text_size);
  code_.resize(appended.code_size);
  cut_starts(text_starts_, text_.size());
  cut_starts(code_starts_, code_.size());
  restore_names(appended);
}

void Definitions::keep(std::size_t count) {
  auto text = parse_joined(text_, text_starts_);
  auto code = parse_joined(code_, code_starts_);
  if (!text || !code) return;
  text_ = items_prefix(text_, *text, count);
  code_ = items_prefix(code_, *code, count);
  cut_starts(text_starts_, text_.size());
  cut_starts(code_starts_, code_.size());
  reset_names();
  // The names follow from the kept bindings alone.
  const std::size_t kept = std::min(count, text->items.size());
  for (std::size_t i = 0; i < kept; ++i) {
    const auto* let = std::get_if<ast::LetBinding>(&text->items[i]);
    if (let == nullptr) continue;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) {
      std::string key(name);
      current_[key] = compiled_name(key, ++counts_[key]);
    }
  }
}

std::size_t Definitions::keep_checked(std::size_t count) {
  auto parsed = parse_joined(text_, text_starts_);
  if (!parsed) return count;
  for (std::size_t k = std::min(count, parsed->items.size());; --k) {
    if (k > 0) {
      const std::string prefix = items_prefix(text_, *parsed, k);
      EntryStarts starts = text_starts_;
      cut_starts(starts, prefix.size());
      if (!analyze_joined(prefix, starts).errors.empty()) continue;
    }
    keep(k);
    return k;
  }
}

namespace {

// Whether `now` has a float where `then` (the same binding's type when it
// ran) has an int or a number of open kind, which ran as an int. Each pair
// of nodes is visited once: types share their parts.
bool int_made_float(const types::Ty& then, const types::Ty& now) {
  std::vector<std::pair<types::Ty, types::Ty>> work = {{then, now}};
  std::set<std::pair<const void*, const void*>> seen;
  while (!work.empty()) {
    auto [a, b] = std::move(work.back());
    work.pop_back();
    if (!seen.insert({a.identity(), b.identity()}).second) continue;
    if (b.is<types::Ty::Float>()) {
      if (a.is<types::Ty::Int>() || a.is<types::Ty::Num>()) return true;
      continue;
    }
    if (const auto* fa = a.as<types::Ty::Fun>()) {
      if (const auto* fb = b.as<types::Ty::Fun>()) {
        work.push_back({fa->param, fb->param});
        work.push_back({fa->result, fb->result});
      }
    } else if (const auto* ca = a.as<types::Ty::Con>()) {
      const auto* cb = b.as<types::Ty::Con>();
      if (cb != nullptr && cb->name == ca->name && cb->args.size() == ca->args.size()) {
        for (std::size_t i = 0; i < ca->args.size(); ++i) {
          work.push_back({ca->args[i], cb->args[i]});
        }
      }
    } else if (const auto* ta = a.as<types::Ty::Tuple>()) {
      const auto* tb = b.as<types::Ty::Tuple>();
      if (tb != nullptr && tb->items.size() == ta->items.size()) {
        for (std::size_t i = 0; i < ta->items.size(); ++i) {
          work.push_back({ta->items[i], tb->items[i]});
        }
      }
    }
  }
  return false;
}

// For each variable bound by a top-level `let` among the first `count` items
// of `analysis`: its name as entered, its item, and the first hover record
// of its span.
struct BoundVar {
  std::string name;
  std::size_t item;
  std::size_t index;  // of the variable among its item's
  std::size_t record;
};
std::vector<BoundVar> bound_vars_of(const orvel::Analysis& analysis, std::size_t count) {
  std::vector<BoundVar> vars;
  if (!analysis.module) return vars;
  const std::vector<ast::Item>& items = analysis.module->items;
  std::unordered_map<std::size_t, std::size_t> at;  // span start -> into `vars`
  std::vector<lexer::token::Span> spans;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    const auto* let = std::get_if<ast::LetBinding>(&items[i]);
    if (let == nullptr) continue;
    std::size_t n = 0;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) {
      at.emplace(span.start, vars.size());
      spans.push_back(span);
      vars.push_back(BoundVar{std::string(name), i, n++, static_cast<std::size_t>(-1)});
    }
  }
  const types::HoverTypes& records = analysis.hover_types;
  for (std::size_t r = 0, size = records.size(); r < size; ++r) {
    const lexer::token::Span span = records.span(r);
    const auto found = at.find(span.start);
    if (found == at.end() || spans[found->second] != span) continue;
    if (vars[found->second].record == static_cast<std::size_t>(-1)) vars[found->second].record = r;
  }
  return vars;
}

}  // namespace

void Definitions::note_kinds(const orvel::Analysis& analysis) {
  auto code = parse_joined(code_, code_starts_);
  if (!code) return;
  for (const BoundVar& var : bound_vars_of(analysis, code->items.size())) {
    const auto* let = std::get_if<ast::LetBinding>(&code->items[var.item]);
    if (let == nullptr || var.record == static_cast<std::size_t>(-1)) continue;
    const auto hidden = ast::LetBinding::bound_vars(*let);
    if (var.index >= hidden.size()) continue;
    kinds_.insert_or_assign(std::string(hidden[var.index].first),
                            analysis.hover_types.type(var.record));
  }
}

std::vector<std::string> Definitions::fixed_later(const orvel::Analysis& analysis,
                                                  std::size_t earlier) const {
  std::vector<std::string> names;
  if (kinds_.empty()) return names;
  auto code = parse_joined(code_, code_starts_);
  if (!code) return names;
  for (const BoundVar& var :
       bound_vars_of(analysis, std::min(earlier, code->items.size()))) {
    const auto* let = std::get_if<ast::LetBinding>(&code->items[var.item]);
    if (let == nullptr || var.record == static_cast<std::size_t>(-1)) continue;
    const auto hidden = ast::LetBinding::bound_vars(*let);
    if (var.index >= hidden.size()) continue;
    const auto then = kinds_.find(std::string(hidden[var.index].first));
    if (then == kinds_.end() ||
        !int_made_float(then->second, analysis.hover_types.type(var.record))) {
      continue;
    }
    if (std::find(names.begin(), names.end(), var.name) == names.end()) names.push_back(var.name);
  }
  return names;
}

std::string fixed_later_error(std::string_view program, const EntryPlace& place,
                              const orvel::Analysis& analysis,
                              const std::vector<std::string>& names) {
  // Located at the entry's first use of one of them.
  lexer::token::Span at{place.at, place.at};
  if (analysis.module) {
    const lsp::resolve::Resolver resolved = lsp::resolve::walk(analysis.module->items);
    bool found = false;
    for (const lsp::resolve::Reference& ref : resolved.refs) {
      const auto* global = std::get_if<lsp::resolve::Target::Global>(
          &static_cast<const lsp::resolve::TargetVariant&>(ref.target));
      if (global == nullptr || ref.span.start < place.at ||
          std::find(names.begin(), names.end(), global->name) == names.end()) {
        continue;
      }
      if (!found || ref.span.start < at.start) at = ref.span;
      found = true;
    }
  }
  const std::string list = name_list(names);
  const std::string message =
      list + (names.size() == 1 ? " was" : " were") +
      " computed with an int when entered, and this entry would make it a float, as a file "
      "holding both would: the session keeps what it computed, so this is refused — enter the "
      "definition again in one block with this use, or write its number as a float where it is "
      "defined";
  return render_type_errors(program, place, {types::TypeError{message, at}});
}

void Definitions::clear() {
  text_.clear();
  code_.clear();
  text_starts_.clear();
  code_starts_.clear();
  reset_names();
}

namespace {

// How a note names an item, or a member of a nested module ("`M.x`").
std::string part_label(const std::vector<ast::Item>& items, const Part& part) {
  const ast::Item& item = items[part.item];
  if (const auto* mod = std::get_if<ast::Item::Module>(&item);
      mod != nullptr && part.member && *part.member < mod->lets.size()) {
    std::string names;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(mod->lets[*part.member])) {
      names += (names.empty() ? "`" : ", `") + mod->name + "." + std::string(name) + "`";
    }
    return names.empty() ? "a `let` of module `" + mod->name + "`" : names;
  }
  if (const auto* let = std::get_if<ast::LetBinding>(&item)) {
    std::string names;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) {
      names += (names.empty() ? "`" : ", `") + std::string(name) + "`";
    }
    return names.empty() ? "a `let`" : names;
  }
  std::vector<std::string> keys = declared_keys(item);
  if (keys.empty()) return "an expression";
  const std::size_t space = keys.front().find(' ');
  return keys.front().substr(0, space) + " `" + keys.front().substr(space + 1) + "`";
}

// The part of `items` (of a text whose items begin at `starts`) that holds
// offset `at`: a module's member from its binding on, else the item.
std::optional<Part> part_at(const std::vector<ast::Item>& items,
                            const std::vector<std::size_t>& starts, std::size_t at) {
  const auto after = std::upper_bound(starts.begin(), starts.end(), at);
  if (after == starts.begin()) return std::nullopt;
  Part part{static_cast<std::size_t>(after - starts.begin()) - 1, std::nullopt};
  if (const auto* mod = std::get_if<ast::Item::Module>(&items[part.item])) {
    for (std::size_t k = 0; k < mod->lets.size() && mod->lets[k].span.start <= at; ++k) {
      part.member = k;
    }
  }
  return part;
}

}  // namespace

void follow_removal(std::vector<Part>& parts, const std::vector<Part>& removed) {
  std::vector<Part> kept;
  kept.reserve(parts.size());
  for (Part part : parts) {
    std::size_t items_below = 0;
    std::size_t members_below = 0;
    bool gone = false;
    for (const Part& r : removed) {
      if (r.item < part.item) {
        if (!r.member) ++items_below;
      } else if (r.item == part.item) {
        if (!r.member || r.member == part.member) {
          gone = true;
        } else if (part.member && *r.member < *part.member) {
          ++members_below;
        }
      }
    }
    if (gone) continue;
    part.item -= items_below;
    if (part.member) *part.member -= members_below;
    kept.push_back(part);
  }
  parts = std::move(kept);
}

namespace {

// Adds to `parts` (those going, as the definitions are numbered now) what
// cannot stay without them, a note each: every definition that refers to a
// binding of theirs, and every earlier binding of a name whose last binding
// goes (a dropped definition does not bring back the one it replaced, which
// later entries never meant). Which binding a name refers to is read off the
// compiled form, where each binding has a name of its own; only definitions
// before `fresh_from` were ever in view of later ones.
void add_dependents(const Definitions& defs, std::vector<Part>& parts, std::size_t fresh_from,
                    std::string& notes, std::unordered_set<std::string>& noted) {
  auto text = parse_joined(defs.text(), defs.text_starts());
  auto code = parse_joined(defs.code(), defs.code_starts());
  if (!text || !code || text->items.size() != code->items.size()) return;
  const std::vector<ast::Item>& items = text->items;
  const std::size_t count = items.size();
  // Each top-level `let`'s names, as entered and compiled, by position.
  std::vector<std::vector<std::pair<std::string, std::string>>> names(count);
  std::unordered_map<std::string, std::size_t> binder;  // compiled name -> item
  std::unordered_map<std::string, std::vector<std::size_t>> bindings;  // name -> items
  for (std::size_t i = 0; i < count; ++i) {
    const auto* as_entered = std::get_if<ast::LetBinding>(&items[i]);
    const auto* compiled = std::get_if<ast::LetBinding>(&code->items[i]);
    if (as_entered == nullptr || compiled == nullptr) continue;
    const auto user = ast::LetBinding::bound_vars(*as_entered);
    const auto hidden = ast::LetBinding::bound_vars(*compiled);
    for (std::size_t n = 0; n < user.size() && n < hidden.size(); ++n) {
      names[i].emplace_back(std::string(user[n].first), std::string(hidden[n].first));
      binder.emplace(std::string(hidden[n].first), i);
      bindings[std::string(user[n].first)].push_back(i);
    }
  }
  // Who reads each compiled name.
  std::vector<std::size_t> starts;
  starts.reserve(count);
  for (const ast::Item& item : code->items) starts.push_back(item_start(item));
  std::unordered_map<std::string, std::vector<Part>> readers;
  const lsp::resolve::Resolver resolved = lsp::resolve::walk(code->items);
  for (const lsp::resolve::Reference& ref : resolved.refs) {
    const auto* global = std::get_if<lsp::resolve::Target::Global>(
        &static_cast<const lsp::resolve::TargetVariant&>(ref.target));
    if (global == nullptr || binder.count(global->name) == 0) continue;
    if (const std::optional<Part> part = part_at(code->items, starts, ref.span.start)) {
      std::vector<Part>& list = readers[global->name];
      if (list.empty() || list.back() != *part) list.push_back(*part);
    }
  }

  std::vector<bool> whole(count, false);
  std::set<std::pair<std::size_t, std::size_t>> members;  // of those going
  std::vector<Part> going;
  auto goes = [&](const Part& part) {
    if (part.item >= count || whole[part.item]) return true;
    return part.member && members.count({part.item, *part.member}) != 0;
  };
  auto add = [&](const Part& part) {
    if (part.member) {
      members.insert({part.item, *part.member});
    } else {
      whole[part.item] = true;
    }
    going.push_back(part);
  };
  auto note = [&](const Part& part, const std::string& why) {
    const std::string line = std::string("note: the ") +
                             (part.item >= fresh_from ? "" : "earlier ") + "definition of " +
                             part_label(items, part) + " " + why + "\n";
    if (noted.insert(line).second) notes += line;
  };
  for (const Part& part : parts) {
    if (!goes(part)) add(part);
  }
  for (std::size_t next = 0; next < going.size(); ++next) {
    const Part part = going[next];
    if (part.member || part.item >= count) continue;
    for (const auto& [user, hidden] : names[part.item]) {
      const std::vector<std::size_t>& bound = bindings[user];
      const bool later_kept = std::any_of(bound.begin(), bound.end(), [&](std::size_t i) {
        return i > part.item && !whole[i];
      });
      if (part.item < fresh_from && !later_kept) {
        for (std::size_t i : bound) {
          if (i >= part.item || whole[i]) continue;
          add(Part{i, std::nullopt});
          note(Part{i, std::nullopt}, "is dropped: the later definition of `" + user +
                                          "` that replaced it is dropped");
        }
      }
      auto read = readers.find(hidden);
      if (read == readers.end()) continue;
      for (const Part& reader : read->second) {
        if (reader.item == part.item || goes(reader)) continue;
        add(reader);
        // As the checker would say it, unless an earlier binding of the
        // name is left (the reader never meant that one).
        const bool earlier_kept = std::any_of(bound.begin(), bound.end(), [&](std::size_t i) {
          return i < reader.item && !whole[i];
        });
        note(reader, earlier_kept ? "is dropped: it uses the dropped definition of `" + user + "`"
                                  : "no longer checks and is dropped: unbound name `" + user + "`");
      }
    }
  }
  parts = std::move(going);
}

}  // namespace

Dropped drop_definitions(Definitions& defs, std::string_view entry, std::vector<Part> parts,
                         std::size_t fresh_from, std::vector<Part>* follow) {
  Dropped dropped;
  if (parts.empty()) return dropped;
  std::unordered_set<std::string> noted;  // a name entered twice is dropped with one note
  // The numbers the items had before anything was removed.
  std::vector<std::size_t> original;
  {
    auto all = parse_joined(defs.text(), defs.text_starts());
    if (!all) return dropped;
    original.resize(all->items.size());
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = i;
  }
  while (!parts.empty()) {
    add_dependents(defs, parts, fresh_from, dropped.notes, noted);
    std::sort(parts.begin(), parts.end());
    const std::vector<Part> removed = defs.remove(parts);
    if (removed.empty()) break;
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
      if (it->member) continue;
      dropped.items.push_back(original[it->item]);
      original.erase(original.begin() + static_cast<std::ptrdiff_t>(it->item));
      if (it->item < fresh_from) --fresh_from;
    }
    if (follow != nullptr) follow_removal(*follow, removed);
    parts.clear();

    // Errors at or past `entry_at` are the entry's own.
    const std::size_t entry_at =
        entry.empty() ? std::string_view::npos : defs.text().size() + 1;
    const std::string source = entry.empty() ? std::string() : join_source(defs.text(), entry);
    const orvel::Analysis analysis =
        entry.empty() ? analyze_joined(defs.text(), defs.text_starts())
                      : analyze_joined(source, with_start(defs.text_starts(), entry_at));
    if (!analysis.module) break;
    const std::vector<ast::Item>& all = analysis.module->items;
    std::vector<std::size_t> starts;
    for (const ast::Item& item : all) starts.push_back(item_start(item));
    for (const types::TypeError& error : analysis.errors) {
      if (error.span.start >= entry_at) continue;
      const std::optional<Part> part = part_at(all, starts, error.span.start);
      if (!part || part->item >= original.size() ||
          std::find(parts.begin(), parts.end(), *part) != parts.end()) {
        continue;
      }
      parts.push_back(*part);
      // A name entered twice is dropped twice, with one note.
      const std::string note = std::string("note: the ") +
                               (part->item >= fresh_from ? "" : "earlier ") + "definition of " +
                               part_label(all, *part) + " no longer checks and is dropped: " +
                               error.message + "\n";
      if (noted.insert(note).second) dropped.notes += note;
    }
  }
  std::sort(dropped.items.begin(), dropped.items.end());
  return dropped;
}

Dropped drop_entry_from(Definitions& defs, std::size_t from, std::size_t entry_first) {
  auto parsed = parse_joined(defs.text(), defs.text_starts());
  if (!parsed) return {};
  std::vector<Part> parts;
  for (std::size_t i = std::max(from, entry_first); i < parsed->items.size(); ++i) {
    const ast::Item& item = parsed->items[i];
    if (!std::holds_alternative<ast::Item::Type>(item) &&
        !std::holds_alternative<ast::Item::Measure>(item)) {
      parts.push_back(Part{i, std::nullopt});
    }
  }
  return drop_definitions(defs, {}, std::move(parts), entry_first);
}

namespace {

// The items after the first of `redeclared` (items of the definitions, whose
// two forms are `text` and `code`) that use a module named in `modules`
// (sorted), ascending: those that read one of its members, those that read
// what such an item binds, and those that bind again a name that such an
// item binds or reads (so that, taken out and entered again after the
// entry in order, each use still meets the binding it met). One pass: a
// use only reads what comes before it.
std::vector<std::size_t> module_users(const ast::Module& text, const ast::Module& code,
                                      const std::vector<std::size_t>& redeclared,
                                      std::vector<std::string> modules) {
  std::vector<std::size_t> users;
  if (redeclared.empty() || text.items.size() != code.items.size()) return users;
  const std::size_t count = code.items.size();
  std::vector<std::size_t> starts;
  starts.reserve(count);
  for (const ast::Item& item : code.items) starts.push_back(item_start(item));
  auto item_at = [&](std::size_t offset) {
    const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
    return after == starts.begin() ? count
                                   : static_cast<std::size_t>(after - starts.begin()) - 1;
  };
  // What each item reads: compiled names, modules, and names as entered.
  std::vector<std::vector<std::string>> reads(count), module_reads(count), name_reads(count);
  const lsp::resolve::Resolver compiled = lsp::resolve::walk(code.items);
  for (const lsp::resolve::Reference& ref : compiled.refs) {
    const auto* global = std::get_if<lsp::resolve::Target::Global>(
        &static_cast<const lsp::resolve::TargetVariant&>(ref.target));
    const std::size_t at = item_at(ref.span.start);
    if (global != nullptr && at < count) reads[at].push_back(global->name);
  }
  for (const lsp::resolve::QualRef& qual : compiled.quals) {
    const std::size_t at = item_at(qual.span.start);
    if (!qual.type_name && at < count) module_reads[at].push_back(qual.module);
  }
  {
    std::vector<std::size_t> text_starts;
    text_starts.reserve(count);
    for (const ast::Item& item : text.items) text_starts.push_back(item_start(item));
    const lsp::resolve::Resolver entered = lsp::resolve::walk(text.items);
    for (const lsp::resolve::Reference& ref : entered.refs) {
      const auto* global = std::get_if<lsp::resolve::Target::Global>(
          &static_cast<const lsp::resolve::TargetVariant&>(ref.target));
      const auto after = std::upper_bound(text_starts.begin(), text_starts.end(), ref.span.start);
      if (global == nullptr || after == text_starts.begin()) continue;
      name_reads[static_cast<std::size_t>(after - text_starts.begin()) - 1].push_back(
          global->name);
    }
  }
  std::sort(modules.begin(), modules.end());
  std::unordered_set<std::string> moved_compiled;  // compiled names bound by users
  std::unordered_set<std::string> moved_names;     // names users bind or read, as entered
  const std::size_t first = *std::min_element(redeclared.begin(), redeclared.end());
  for (std::size_t i = first + 1; i < count; ++i) {
    if (std::binary_search(redeclared.begin(), redeclared.end(), i)) continue;
    const ast::Item& item = code.items[i];
    if (std::holds_alternative<ast::Item::Type>(item) ||
        std::holds_alternative<ast::Item::Measure>(item)) {
      continue;
    }
    bool uses = std::any_of(module_reads[i].begin(), module_reads[i].end(),
                            [&](const std::string& m) {
                              return std::binary_search(modules.begin(), modules.end(), m);
                            }) ||
                std::any_of(reads[i].begin(), reads[i].end(), [&](const std::string& name) {
                  return moved_compiled.count(name) != 0;
                });
    std::vector<std::pair<std::string, std::string>> binds;  // as entered, compiled
    const auto* as_entered = std::get_if<ast::LetBinding>(&text.items[i]);
    const auto* as_compiled = std::get_if<ast::LetBinding>(&item);
    if (as_entered != nullptr && as_compiled != nullptr) {
      const auto user = ast::LetBinding::bound_vars(*as_entered);
      const auto hidden = ast::LetBinding::bound_vars(*as_compiled);
      for (std::size_t n = 0; n < user.size() && n < hidden.size(); ++n) {
        binds.emplace_back(std::string(user[n].first), std::string(hidden[n].first));
      }
    }
    uses = uses || std::any_of(binds.begin(), binds.end(), [&](const auto& bound) {
             return moved_names.count(bound.first) != 0;
           });
    if (!uses) continue;
    users.push_back(i);
    for (auto& [user, hidden] : binds) {
      moved_names.insert(std::move(user));
      moved_compiled.insert(std::move(hidden));
    }
    for (const std::string& name : name_reads[i]) moved_names.insert(name);
    if (const auto* mod = std::get_if<ast::Item::Module>(&item)) {
      modules.insert(std::lower_bound(modules.begin(), modules.end(), mod->name), mod->name);
    }
  }
  return users;
}

// The names the `let` items of `module` bind.
std::unordered_set<std::string> let_names(const ast::Module& module) {
  std::unordered_set<std::string> names;
  for (const ast::Item& item : module.items) {
    const auto* let = std::get_if<ast::LetBinding>(&item);
    if (let == nullptr) continue;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(*let)) names.emplace(name);
  }
  return names;
}

}  // namespace

Replaced replace_declarations(Definitions& defs, std::string_view entry,
                              const ast::Module& parsed) {
  Replaced replaced;
  const std::vector<std::size_t> items = defs.redeclared(parsed);
  if (items.empty()) return replaced;
  auto all = parse_joined(defs.text(), defs.text_starts());
  if (!all) return replaced;
  // A type declared again as it was keeps its classes, and so the values
  // made of them.
  for (std::size_t index : items) {
    const auto* before = std::get_if<ast::Item::Type>(&all->items[index]);
    if (before == nullptr) continue;
    const bool same =
        std::any_of(parsed.items.begin(), parsed.items.end(), [&](const ast::Item& item) {
          const auto* now = std::get_if<ast::Item::Type>(&item);
          return now != nullptr && now->name == before->name &&
                 ast::equal_ignoring_spans(item, all->items[index]);
        });
    if (!same) replaced.changed_types.push_back(before->name);
  }
  std::vector<Part> parts;
  for (std::size_t index : items) parts.push_back(Part{index, std::nullopt});

  // What uses a module declared again is taken out, to be entered again
  // after the entry: it then runs against the new module, as it would
  // below it in a file. A statement among them is not run again (what it
  // did stays done); one that binds again a name the entry binds would
  // hide the entry's binding, and goes.
  for (std::size_t index : items) {
    if (const auto* mod = std::get_if<ast::Item::Module>(&all->items[index])) {
      replaced.modules.push_back(mod->name);
    }
  }
  std::vector<std::size_t> users;
  if (!replaced.modules.empty()) {
    if (auto code = parse_joined(defs.code(), defs.code_starts())) {
      users = module_users(*all, *code, items, replaced.modules);
    }
  }
  std::vector<std::size_t> taken;  // the users taken out, as numbered before
  if (!users.empty()) {
    const std::unordered_set<std::string> rebound = let_names(parsed);
    std::vector<Part> out;
    for (std::size_t index : users) {
      const ast::Item& item = all->items[index];
      out.push_back(Part{index, std::nullopt});
      if (std::holds_alternative<ast::Item::Expr>(item)) continue;
      const std::vector<std::string> names =
          part_names(all->items, {Part{index, std::nullopt}}, false);
      const auto hidden = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
        return rebound.count(name) != 0;
      });
      if (hidden != names.end()) {
        replaced.notes += "note: the earlier definition of " + part_label(all->items, out.back()) +
                          " is dropped: it used module " + name_list(replaced.modules) +
                          ", declared again, and `" + *hidden + "` is bound again here\n";
        continue;
      }
      const std::size_t from = item_cut(defs.text(), *all, index);
      const std::size_t to = item_cut(defs.text(), *all, index + 1);
      replaced.moved.emplace_back(trim_end(std::string_view(defs.text()).substr(from, to - from)));
    }
    const std::vector<Part> removed = defs.remove(out);
    for (const Part& part : removed) {
      if (!part.member) taken.push_back(part.item);
    }
    follow_removal(parts, removed);
  }
  static_cast<Dropped&>(replaced) = [&] {
    Dropped dropped = drop_definitions(defs, entry, std::move(parts));
    dropped.notes.insert(0, replaced.notes);
    return dropped;
  }();
  if (!taken.empty()) {
    // Back to the numbers the items had before the users were taken out.
    std::vector<std::size_t> left;
    for (std::size_t i = 0, t = 0; i < all->items.size(); ++i) {
      if (t < taken.size() && taken[t] == i) {
        ++t;
      } else {
        left.push_back(i);
      }
    }
    for (std::size_t& item : replaced.items) item = item < left.size() ? left[item] : item;
    replaced.items.insert(replaced.items.end(), taken.begin(), taken.end());
    std::sort(replaced.items.begin(), replaced.items.end());
  }
  return replaced;
}

EnteredAgain enter_again(Definitions& defs, const std::vector<std::string>& moved) {
  EnteredAgain out;
  auto all = parse_joined(defs.text(), defs.text_starts());
  if (!all) return out;
  out.first = all->items.size();
  for (const std::string& text : moved) {
    auto parsed = orvel::parse(text);
    if (!parsed) continue;
    const Renamed code = defs.code_of(text, *parsed);
    defs.append(text, code.code, *parsed);
    out.count += parsed->items.size();
  }
  if (out.count == 0) return out;
  // Those that no longer check go, with what needs them.
  const orvel::Analysis analysis = analyze_joined(defs.text(), defs.text_starts());
  if (!analysis.module) return out;
  const std::vector<ast::Item>& items = analysis.module->items;
  std::vector<std::size_t> starts;
  starts.reserve(items.size());
  for (const ast::Item& item : items) starts.push_back(item_start(item));
  std::vector<Part> failing;
  std::string notes;
  for (const types::TypeError& error : analysis.errors) {
    const std::optional<Part> part = part_at(items, starts, error.span.start);
    if (!part || part->item < out.first) continue;
    const Part whole{part->item, std::nullopt};
    if (std::find(failing.begin(), failing.end(), whole) != failing.end()) continue;
    failing.push_back(whole);
    notes += "note: the earlier definition of " + part_label(items, whole) +
             " no longer checks and is dropped: " + error.message + "\n";
  }
  if (failing.empty()) return out;
  std::sort(failing.begin(), failing.end());
  Dropped dropped = drop_definitions(defs, {}, std::move(failing));
  const std::size_t before = removed_below(dropped.items, out.first);
  out.count -= std::min(out.count, removed_below(dropped.items, out.first + out.count) - before);
  out.first -= before;
  out.notes = notes + dropped.notes;
  out.dropped = std::move(dropped.items);
  return out;
}

std::string modules_again_notice(const std::vector<std::string>& ran,
                                 const std::vector<std::string>& modules) {
  if (ran.empty()) return {};
  return "(declaring module " + name_list(modules) + " again ran the definitions of " +
         name_list(ran) + " again)\n";
}

Entering::Entering(Definitions& defs, std::string_view entry, const ast::Module& parsed) {
  if (!defs.redeclared(parsed).empty()) {
    before = defs;
    replaced = replace_declarations(defs, entry, parsed);
  }
  source = join_source(defs.text(), entry);
  analysis =
      analyze_joined(source, with_start(defs.text_starts(), defs.text().size() + 1), true);
}

bool Entering::check_with(const Definitions& defs, std::string_view whole) {
  std::string with_expression = join_source(defs.text(), whole);
  orvel::Analysis checked = analyze_joined(
      with_expression, with_start(defs.text_starts(), defs.text().size() + 1), true);
  if (!checked.errors.empty()) return false;
  source = std::move(with_expression);
  analysis = std::move(checked);
  return true;
}

bool Entering::check_kinds_with(const Definitions& defs, std::string_view whole) {
  std::string with_expression = join_source(defs.text(), whole);
  orvel::Analysis checked = analyze_joined(
      with_expression, with_start(defs.text_starts(), defs.text().size() + 1), true);
  if (!checked.errors.empty() || !checked.module || !analysis.module) return false;
  // The entry's bindings stand at the same places in both texts.
  const std::vector<BoundVar> alone = bound_vars_of(analysis, analysis.module->items.size());
  const std::vector<BoundVar> with = bound_vars_of(checked, checked.module->items.size());
  std::unordered_map<std::size_t, std::size_t> at;
  for (const BoundVar& var : with) {
    if (var.record != static_cast<std::size_t>(-1)) {
      at.emplace(checked.hover_types.span(var.record).start, var.record);
    }
  }
  const std::size_t entry_at = defs.text().size() + 1;
  const bool fixed = std::any_of(alone.begin(), alone.end(), [&](const BoundVar& var) {
    if (var.record == static_cast<std::size_t>(-1)) return false;
    const std::size_t start = analysis.hover_types.span(var.record).start;
    const auto found = at.find(start);
    return start >= entry_at && found != at.end() &&
           int_made_float(analysis.hover_types.type(var.record),
                          checked.hover_types.type(found->second));
  });
  if (!fixed) return false;
  source = std::move(with_expression);
  analysis = std::move(checked);
  return true;
}

bool Entering::restore(Definitions& defs) {
  if (!before) return false;
  defs = std::move(*before);
  before.reset();
  return true;
}

std::vector<Part> Entering::run_again(std::size_t def_items) const {
  return definitions_over(source, analysis, def_items, replaced.changed_types);
}

namespace {

// Walks `ty` once per node (types share their parts, and a type written
// out may be exponentially long), stopping where `visit` says no.
template <class Visit>
bool walk_type(const types::Ty& ty, Visit&& visit) {
  std::vector<const types::Ty*> work = {&ty};
  std::unordered_set<const void*> seen;
  while (!work.empty()) {
    const types::Ty* at = work.back();
    work.pop_back();
    if (!seen.insert(&at->node()).second) continue;
    if (!visit(*at)) return false;
    if (const auto* fun = at->as<types::Ty::Fun>()) {
      work.push_back(&fun->param);
      work.push_back(&fun->result);
    } else if (const auto* con = at->as<types::Ty::Con>()) {
      for (const types::Ty& arg : con->args) work.push_back(&arg);
    } else if (const auto* tuple = at->as<types::Ty::Tuple>()) {
      for (const types::Ty& item : tuple->items) work.push_back(&item);
    }
  }
  return true;
}

// Whether `ty` names one of the types `names` (sorted).
bool names_type(const types::Ty& ty, const std::vector<std::string>& names) {
  return !walk_type(ty, [&](const types::Ty& at) {
    const auto* con = at.as<types::Ty::Con>();
    return con == nullptr || !std::binary_search(names.begin(), names.end(), con->name);
  });
}

// Whether a value of type `ty` is plain data of the built-in types (numbers,
// strings, booleans, unit, and lists, options, maps, sets, results and
// tuples of them): it then holds no instance of a class that a type declared
// again replaces, and no function whose code could reach one, so the value
// stays valid whatever was declared again. A type variable, a function, a
// record or any type the session declares (`declared`, sorted; a user's type
// may be named like a built-in one) is not plain. Units of measure are
// erased at run time and do not matter.
bool plain_data(const types::Ty& ty, const std::vector<std::string>& declared) {
  static const std::vector<std::string> kPlain = {"List", "Map", "Option", "Result", "Set"};
  return walk_type(ty, [&](const types::Ty& at) {
    if (at.as<types::Ty::Var>() != nullptr || at.as<types::Ty::Fun>() != nullptr) return false;
    const auto* con = at.as<types::Ty::Con>();
    return con == nullptr || (std::binary_search(kPlain.begin(), kPlain.end(), con->name) &&
                              !std::binary_search(declared.begin(), declared.end(), con->name));
  });
}

}  // namespace

std::vector<Part> definitions_over(std::string_view source, const orvel::Analysis& analysis,
                                   std::size_t def_items, std::vector<std::string> changed) {
  std::vector<Part> out;
  if (!analysis.module || changed.empty()) return out;
  const std::vector<ast::Item>& items = analysis.module->items;
  def_items = std::min(def_items, items.size());
  std::vector<std::size_t> starts;
  starts.reserve(items.size());
  for (const ast::Item& item : items) starts.push_back(std::min(item_start(item), source.size()));
  auto item_end = [&](std::size_t i) {
    return i + 1 < starts.size() ? starts[i + 1] : source.size();
  };
  const lsp::resolve::Resolver resolved = lsp::resolve::walk(items);
  auto item_at = [&](std::size_t offset) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                    starts.begin()) -
           1;
  };

  // The types declared over a changed one hold its values too: the type
  // names each type declaration uses, then those reached from the changed.
  std::vector<std::pair<std::size_t, std::vector<std::string>>> over_types;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (std::holds_alternative<ast::Item::Type>(items[i])) over_types.push_back({i, {}});
  }
  for (const lsp::resolve::TypeRef& use : resolved.types) {
    if (use.span.start < starts.front()) continue;
    const std::size_t item = item_at(use.span.start);
    const auto found = std::lower_bound(
        over_types.begin(), over_types.end(), item,
        [](const auto& entry, std::size_t at) { return entry.first < at; });
    if (found != over_types.end() && found->first == item) found->second.push_back(use.name);
  }
  std::sort(changed.begin(), changed.end());
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [i, uses] : over_types) {
      const std::string& name = std::get<ast::Item::Type>(items[i]).name;
      if (std::binary_search(changed.begin(), changed.end(), name) ||
          std::none_of(uses.begin(), uses.end(), [&](const std::string& used) {
            return std::binary_search(changed.begin(), changed.end(), used);
          })) {
        continue;
      }
      changed.insert(std::lower_bound(changed.begin(), changed.end(), name), name);
      grew = true;
    }
  }

  // The definitions that may run again, in order: every item but a
  // statement, and a nested module member by member.
  std::vector<std::string> declared;
  for (const ast::Item& item : items) {
    if (const auto* type = std::get_if<ast::Item::Type>(&item)) declared.push_back(type->name);
  }
  std::sort(declared.begin(), declared.end());
  enum class Value { Unknown, Plain, Other };
  struct Var {
    std::string key;  // how other definitions name it: "x", or "M.x" for a member
    lexer::token::Span span;
    Value value = Value::Unknown;
  };
  struct Unit {
    Part part;
    std::size_t start = 0;  // the source it covers
    std::size_t end = 0;
    std::vector<Var> vars;
    std::vector<std::string> reads;
    bool over = false;
    // A `let mut`: what it holds is whatever was last assigned to it, which
    // its type need not tell of (a closure that captured a value of a
    // replaced class has a type that names no type at all).
    bool assigned = false;
  };
  std::vector<Unit> units;
  auto add_vars = [](Unit& unit, const ast::LetBinding& let, const std::string& prefix) {
    unit.assigned = unit.assigned || let.mutable_;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(let)) {
      unit.vars.push_back(Var{prefix + std::string(name), span});
    }
  };
  for (std::size_t i = 0; i < def_items; ++i) {
    const ast::Item& item = items[i];
    if (std::holds_alternative<ast::Item::Expr>(item)) continue;
    if (const auto* mod = std::get_if<ast::Item::Module>(&item)) {
      for (std::size_t k = 0; k < mod->lets.size(); ++k) {
        Unit unit;
        unit.part = Part{i, k};
        unit.start = k == 0 ? starts[i] : std::max(starts[i], mod->lets[k].span.start);
        unit.end = k + 1 < mod->lets.size() ? mod->lets[k + 1].span.start : item_end(i);
        add_vars(unit, mod->lets[k], mod->name + ".");
        units.push_back(std::move(unit));
      }
      continue;
    }
    Unit unit;
    unit.part = Part{i, std::nullopt};
    unit.start = starts[i];
    unit.end = item_end(i);
    if (const auto* let = std::get_if<ast::LetBinding>(&item)) add_vars(unit, *let, "");
    units.push_back(std::move(unit));
  }
  auto unit_at = [&](std::size_t offset) -> Unit* {
    const auto after = std::upper_bound(units.begin(), units.end(), offset,
                                        [](std::size_t at, const Unit& u) { return at < u.start; });
    if (after == units.begin()) return nullptr;
    Unit& unit = *(after - 1);
    return offset < unit.end ? &unit : nullptr;
  };

  const types::HoverTypes& records = analysis.hover_types;
  for (std::size_t r = 0, n = records.size(); r < n; ++r) {
    const lexer::token::Span span = records.span(r);
    Unit* unit = unit_at(span.start);
    if (unit == nullptr) continue;
    const bool var_first = std::any_of(unit->vars.begin(), unit->vars.end(), [&](const Var& var) {
      return var.span == span && var.value == Value::Unknown;
    });
    if (unit->over && !var_first) continue;
    const types::Ty ty = records.type(r);
    if (!unit->over && names_type(ty, changed)) unit->over = true;
    for (Var& var : unit->vars) {
      // The first record of a variable gives its type.
      if (var.span == span && var.value == Value::Unknown) {
        var.value = plain_data(ty, declared) ? Value::Plain : Value::Other;
      }
    }
  }
  // What reads such a definition is run again after it.
  for (const lsp::resolve::Reference& ref : resolved.refs) {
    const auto& target = static_cast<const lsp::resolve::TargetVariant&>(ref.target);
    const auto* global = std::get_if<lsp::resolve::Target::Global>(&target);
    Unit* unit = global == nullptr ? nullptr : unit_at(ref.span.start);
    if (unit != nullptr) unit->reads.push_back(global->name);
  }
  for (const lsp::resolve::QualRef& qual : resolved.quals) {
    Unit* unit = qual.type_name ? nullptr : unit_at(qual.span.start);
    if (unit != nullptr) unit->reads.push_back(qual.module + "." + qual.name);
  }
  // A `let` whose values are all plain data keeps them: it is not run again,
  // so a `let mut` keeps what was assigned to it and nothing it printed is
  // printed again.
  std::unordered_map<std::string, bool> bound_over;
  for (Unit& unit : units) {
    for (const std::string& name : unit.reads) {
      auto found = bound_over.find(name);
      if (found != bound_over.end() && found->second) unit.over = true;
    }
    const bool keeps_value =
        !unit.vars.empty() && std::all_of(unit.vars.begin(), unit.vars.end(),
                                          [](const Var& var) { return var.value == Value::Plain; });
    if (keeps_value) {
      unit.over = false;
    } else if (unit.assigned) {
      unit.over = true;
    }
    for (const Var& var : unit.vars) bound_over[var.key] = unit.over;
    if (unit.over) out.push_back(unit.part);
  }
  return out;
}

std::string name_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "`" : ", `") + name + "`";
  return out;
}

std::vector<std::string> part_names(const std::vector<ast::Item>& items,
                                    const std::vector<Part>& parts, bool mutable_only) {
  std::vector<std::string> names;
  auto add = [&](const ast::LetBinding& let, const std::string& prefix) {
    if (mutable_only && !let.mutable_) return;
    for (const auto& [name, span] : ast::LetBinding::bound_vars(let)) {
      std::string full = prefix + std::string(name);
      if (std::find(names.begin(), names.end(), full) == names.end()) {
        names.push_back(std::move(full));
      }
    }
  };
  for (const Part& part : parts) {
    if (part.item >= items.size()) continue;
    const ast::Item& item = items[part.item];
    if (const auto* let = std::get_if<ast::LetBinding>(&item)) {
      add(*let, "");
    } else if (const auto* mod = std::get_if<ast::Item::Module>(&item)) {
      for (std::size_t k = 0; k < mod->lets.size(); ++k) {
        if (!part.member || *part.member == k) add(mod->lets[k], mod->name + ".");
      }
    }
  }
  return names;
}

std::string run_again_notice(const std::vector<std::string>& ran,
                             const std::vector<std::string>& reset,
                             const std::vector<std::string>& types) {
  if (ran.empty()) return {};
  const std::string declaring = "(declaring " + name_list(types) + " again ";
  std::string notice = declaring + "ran the definitions of " + name_list(ran) + " again)\n";
  if (!reset.empty()) {
    notice += declaring + "set `let mut` values back to their definitions: " +
              name_list(reset) + ")\n";
  }
  return notice;
}

std::string run_again_failed_notice(const std::vector<ast::Item>& items,
                                    const std::vector<Part>& failed,
                                    const std::vector<std::string>& types) {
  // Named as a note names what it drops: a `let`'s names, a member's, or
  // the kind and name of another declaration.
  std::string labels;
  for (const Part& part : failed) {
    if (part.item >= items.size()) continue;
    labels += (labels.empty() ? "" : ", ") + part_label(items, part);
  }
  if (labels.empty()) return {};
  return "(declaring " + name_list(types) + " again could not run the definitions of " + labels +
         " again: they are dropped)\n";
}

Dropped drop_not_run_again(Definitions& defs, std::vector<Part> failed,
                           const std::vector<std::string>& types, std::size_t entry_first,
                           std::vector<Part>* follow) {
  std::string notice;
  if (auto parsed = parse_joined(defs.text(), defs.text_starts())) {
    notice = run_again_failed_notice(parsed->items, failed, types);
  }
  Dropped dropped = drop_definitions(defs, {}, std::move(failed), entry_first, follow);
  dropped.notes.insert(0, notice);
  return dropped;
}

std::size_t removed_below(const std::vector<std::size_t>& removed, std::size_t count) {
  return static_cast<std::size_t>(std::lower_bound(removed.begin(), removed.end(), count) -
                                  removed.begin());
}

}  // namespace repl
