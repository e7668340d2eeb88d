#include "repl/definitions.h"

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "diagnostics/render.h"
#include "lsp/resolve.h"
#include "repl/entries.h"
#include "repl/program.h"
#include "types/check/groups.h"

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

}  // namespace

Definitions::Definitions() { reset_names(); }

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

void Definitions::clear() {
  text_.clear();
  code_.clear();
  text_starts_.clear();
  code_starts_.clear();
  reset_names();
}

}  // namespace repl
