#include "lsp/rename_check.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "lsp/module_files.h"
#include "lsp/server.h"

namespace lsp {

namespace {

using lexer::token::Span;

bool by_position(const Span& a, const Span& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Offsets of the original text in the edited one. An offset inside an edited
// span keeps its place relative to the new name; one at or after its end
// shifts by the difference in length.
class OffsetMap {
 public:
  explicit OffsetMap(const std::vector<Replacement>& edits) : edits_(edits) {
    int64_t shift = 0;
    before_.reserve(edits.size());
    for (const Replacement& edit : edits) {
      before_.push_back(shift);
      shift += static_cast<int64_t>(edit.text.size()) -
               static_cast<int64_t>(edit.span.end - edit.span.start);
    }
  }

  uint64_t operator()(uint64_t offset) const {
    auto after = std::upper_bound(
        edits_.begin(), edits_.end(), offset,
        [](uint64_t at, const Replacement& edit) { return at < edit.span.start; });
    if (after == edits_.begin()) return offset;
    const size_t i = static_cast<size_t>(after - edits_.begin()) - 1;
    const Replacement& edit = edits_[i];
    const auto moved_start = static_cast<uint64_t>(static_cast<int64_t>(edit.span.start) + before_[i]);
    if (offset < edit.span.end) return moved_start + edit.prefix + (offset - edit.span.start);
    return moved_start + edit.text.size() + (offset - edit.span.end);
  }

 private:
  const std::vector<Replacement>& edits_;
  std::vector<int64_t> before_;  // the shift of every edit's start
};

// The global name a renamed value gets: the last part of "M.x" is replaced.
std::string renamed_global(std::string_view old_name, std::string_view new_name) {
  size_t dot = old_name.rfind('.');
  if (dot == std::string_view::npos) return std::string(new_name);
  return std::string(old_name.substr(0, dot + 1)) + std::string(new_name);
}

std::string conflict_message(std::string_view text, uint64_t offset, std::string_view new_name) {
  auto [line, character] = LineIndex(text).position(offset);
  return "renaming to `" + std::string(new_name) + "` would change what `" +
         std::string(new_name) + "` refers to at " + std::to_string(line + 1) + ":" +
         std::to_string(character + 1);
}

}  // namespace

std::vector<Replacement> rename_replacements(const resolve::Walked& names,
                                             const std::vector<Span>& spans,
                                             std::string_view old_name,
                                             std::string_view new_name) {
  // A rename to the same name leaves shorthand fields as they are written.
  std::unordered_set<uint64_t> pun_starts;
  if (old_name != new_name) {
    for (Span pun : names.resolver.puns) pun_starts.insert(pun.start);
  }
  std::vector<Replacement> edits;
  edits.reserve(spans.size());
  std::unordered_set<uint64_t> seen;
  for (Span span : spans) {
    if (!seen.insert(span.start).second) continue;
    // The shorthand field keeps its field name and binds the new one.
    if (pun_starts.count(span.start) && span.end - span.start == old_name.size()) {
      std::string text = std::string(old_name) + " = ";
      const uint64_t prefix = text.size();
      text += new_name;
      edits.push_back({span, std::move(text), prefix});
    } else {
      edits.push_back({span, std::string(new_name), 0});
    }
  }
  return edits;
}

std::optional<std::string> rename_conflict(std::string_view text,
                                           const resolve::Walked& before,
                                           const std::vector<Replacement>& unordered,
                                           const resolve::Target& target,
                                           std::string_view new_name) {
  std::vector<Replacement> edits = unordered;
  std::sort(edits.begin(), edits.end(), [](const Replacement& a, const Replacement& b) {
    return by_position(a.span, b.span);
  });
  std::string new_text;
  new_text.reserve(text.size() + edits.size() * (new_name.size() + 3));
  uint64_t copied = 0;
  for (const Replacement& edit : edits) {
    if (edit.span.start < copied || edit.span.end > text.size())
      return "renaming to `" + std::string(new_name) + "` would give overlapping edits";
    new_text.append(text.substr(copied, edit.span.start - copied));
    new_text.append(edit.text);
    copied = edit.span.end;
  }
  new_text.append(text.substr(copied));

  std::optional<parser::ast::Module> after = parse_module(new_text);
  if (!after) return "renaming to `" + std::string(new_name) + "` would not parse";

  const OffsetMap map(edits);
  // An edit may write out more than the name it renames (an f-string
  // debug hole): it holds the renamed occurrence.
  auto is_renamed = [&](Span span) {
    auto after = std::upper_bound(
        edits.begin(), edits.end(), span.start,
        [](uint64_t at, const Replacement& edit) { return at < edit.span.start; });
    if (after == edits.begin()) return false;
    const Span holder = std::prev(after)->span;
    return holder.start <= span.start && span.end <= holder.end;
  };
  auto moved_span = [&](Span span) { return Span{map(span.start), map(span.end)}; };
  auto moved = [&](const resolve::Target& old) -> resolve::Target {
    if (const auto* local = std::get_if<resolve::Target::Local>(&old))
      return resolve::Target::Local{moved_span(local->span)};
    const auto& global = std::get<resolve::Target::Global>(old);
    if (!global.binding) return old;
    return resolve::Target::Global{global.name, moved_span(*global.binding)};
  };
  // What the renamed uses refer to afterwards.
  resolve::Target renamed_target = moved(target);
  if (const auto* global = std::get_if<resolve::Target::Global>(&renamed_target))
    renamed_target = resolve::Target::Global{renamed_global(global->name, new_name), global->binding};

  std::unordered_map<uint64_t, resolve::Target> now;
  for (resolve::Reference& ref : resolve::references(*after))
    now.emplace(ref.span.start, std::move(ref.target));

  for (const resolve::Reference& ref : before.resolver.refs) {
    const bool own = is_renamed(ref.span) && ref.target == target;
    const resolve::Target expected = own ? renamed_target : moved(ref.target);
    auto found = now.find(map(ref.span.start));
    const bool kept = found != now.end() && found->second == expected;
    // Another name that now means the renamed one would be captured by it.
    if (!kept || (!own && expected == renamed_target))
      return conflict_message(text, ref.span.start, new_name);
  }
  // A top-level definition that already has the new name would clash with a
  // renamed global one.
  if (const auto* global = std::get_if<resolve::Target::Global>(&renamed_target)) {
    for (const resolve::Symbol& symbol : before.symbols) {
      if (symbol.name == global->name) return conflict_message(text, symbol.span.start, new_name);
    }
  }
  return std::nullopt;
}

}  // namespace lsp
