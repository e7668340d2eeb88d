#include "lsp/rename_check.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <variant>

#include "lsp/module_files.h"
#include "lsp/server.h"

namespace lsp {

namespace {

using lexer::token::Span;

// Offsets of the original text in the renamed one: every renamed span before
// an offset shifts it by the difference in length.
class OffsetMap {
 public:
  OffsetMap(const std::vector<Span>& spans, size_t new_length)
      : spans_(spans), new_length_(new_length) {}

  uint64_t operator()(uint64_t offset) const {
    int64_t shift = 0;
    auto after = std::upper_bound(spans_.begin(), spans_.end(), offset,
                                  [](uint64_t at, const Span& span) { return at < span.start; });
    for (auto it = spans_.begin(); it != after; ++it) {
      if (it->end > offset) break;  // an offset inside a renamed span keeps its start
      shift += static_cast<int64_t>(new_length_) - static_cast<int64_t>(it->end - it->start);
    }
    return static_cast<uint64_t>(static_cast<int64_t>(offset) + shift);
  }

 private:
  const std::vector<Span>& spans_;
  size_t new_length_;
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

std::optional<std::string> rename_conflict(std::string_view text, const std::vector<Span>& spans,
                                           const resolve::Target& target,
                                           std::string_view new_name) {
  std::vector<Span> renamed = spans;
  std::sort(renamed.begin(), renamed.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  renamed.erase(std::unique(renamed.begin(), renamed.end()), renamed.end());

  std::string new_text;
  new_text.reserve(text.size() + renamed.size() * new_name.size());
  uint64_t copied = 0;
  for (const Span& span : renamed) {
    if (span.start < copied || span.end > text.size()) return std::nullopt;  // not a clean edit
    new_text.append(text.substr(copied, span.start - copied));
    new_text.append(new_name);
    copied = span.end;
  }
  new_text.append(text.substr(copied));

  std::optional<parser::ast::Module> before = parse_module(text);
  std::optional<parser::ast::Module> after = parse_module(new_text);
  if (!before) return std::nullopt;  // nothing to compare against
  if (!after) return "renaming to `" + std::string(new_name) + "` would not parse";

  const OffsetMap map(renamed, new_name.size());
  auto is_renamed = [&](Span span) {
    return std::binary_search(renamed.begin(), renamed.end(), span,
                              [](const Span& a, const Span& b) {
                                return a.start != b.start ? a.start < b.start : a.end < b.end;
                              });
  };
  auto moved = [&](const resolve::Target& old) -> resolve::Target {
    if (const auto* local = std::get_if<resolve::Target::Local>(&old))
      return resolve::Target::Local{{map(local->span.start), map(local->span.end)}};
    return old;
  };
  // What the renamed uses refer to afterwards.
  resolve::Target renamed_target = moved(target);
  if (const auto* global = std::get_if<resolve::Target::Global>(&target))
    renamed_target = resolve::Target::Global{renamed_global(global->name, new_name)};

  std::unordered_map<uint64_t, resolve::Target> now;
  for (resolve::Reference& ref : resolve::references(*after))
    now.emplace(ref.span.start, std::move(ref.target));

  for (const resolve::Reference& ref : resolve::references(*before)) {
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
    for (const resolve::Symbol& symbol : resolve::definitions(*before)) {
      if (symbol.name == global->name) return conflict_message(text, symbol.span.start, new_name);
    }
  }
  return std::nullopt;
}

}  // namespace lsp
