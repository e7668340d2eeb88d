/*
 * Builds lookup tables over one analysed module and answers what lies at a byte offset or under a
 * name. Each kind of span goes into its own narrowest-span index, whose payload is a position in
 * the vector that holds the full record. The constructors differ in which items, definitions and
 * doc comments they supply, and all of them fill the tables through one build step. A lookup then
 * asks the index for a payload and reads that vector, so the vectors must not change once built.
 * The analysis and the tree are referred to, not copied, and must outlive the index.
 */
#include "lsp/analysis_index.h"

#include <algorithm>
#include <variant>

namespace lsp {

namespace ast = parser::ast;
using lexer::token::Span;

void NarrowestIndex::add(Span span, size_t payload) {
  if (span.end <= span.start) return;  // holds no offset
  // The order is the number of spans kept so far, so it still tells which was offered first after
  // sorting has moved the entries.
  entries_.push_back({span.start, span.end, entries_.size(), payload});
}

void NarrowestIndex::finish() {
  // The sort may swap entries with equal starts; lookups don't mind, because ties are settled by
  // the stored order.
  std::sort(entries_.begin(), entries_.end(),
            [](const Entry& a, const Entry& b) { return a.start < b.start; });
  max_end_.reserve(entries_.size());
  for (const Entry& e : entries_)
    max_end_.push_back(max_end_.empty() ? e.end : std::max(max_end_.back(), e.end));
}

// Walks back from the last span that starts at or before the offset, keeping the shortest one that
// holds it. With [0,20), [5,9) and [6,8) and offset 7, [6,8) is taken first with length 2; [5,9)
// would need a length of at least 7 - 5 + 1 = 3, so the walk stops there. Entries must have been
// through finish, since the walk reads max_end_.
std::optional<size_t> NarrowestIndex::at(uint64_t offset) const {
  auto after = std::upper_bound(entries_.begin(), entries_.end(), offset,
                                [](uint64_t value, const Entry& e) { return value < e.start; });
  const Entry* best = nullptr;
  for (auto it = after; it != entries_.begin();) {
    --it;
    // No span from here back reaches the offset.
    if (max_end_[static_cast<size_t>(it - entries_.begin())] <= offset) break;
    // A span that starts this far back is at least this long: once that
    // exceeds the best length, nothing further back can win.
    if (best && offset - it->start + 1 > best->end - best->start) break;
    // This span ended before the offset, but a longer one that starts earlier may still reach it.
    if (offset >= it->end) continue;
    const uint64_t length = it->end - it->start;
    const uint64_t best_length = best ? best->end - best->start : 0;
    // On equal lengths the earlier offered span wins, which is why the cut-off above stops only on
    // a strictly greater length.
    if (!best || length < best_length || (length == best_length && it->order < best->order))
      best = &*it;
  }
  if (!best) return std::nullopt;
  return best->payload;
}

void note_top_level_doc(const ast::Item& item, std::unordered_map<std::string, std::string>& docs) {
  const std::optional<std::string>* doc = nullptr;
  const std::string* name = nullptr;
  if (const auto* let = std::get_if<ast::LetBinding>(&item)) {
    if (const auto* var = std::get_if<ast::Pattern::Var>(&let->pattern)) {
      name = &var->name;
      doc = &let->doc;
    }
  } else if (const auto* type = std::get_if<ast::Item::Type>(&item)) {
    name = &type->name;
    doc = &type->doc;
  } else if (const auto* ext = std::get_if<ast::Item::Extern>(&item)) {
    name = &ext->name;
    doc = &ext->doc;
  }
  // The first documented item of a name is kept. One without a doc comment adds no entry, so a
  // later item of the same name can still supply it.
  if (doc && *doc) docs.try_emplace(*name, **doc);
}

AnalysisIndex::AnalysisIndex(const orvel::Analysis& analysis)
    : analysis_(analysis), module_(analysis.module ? &*analysis.module : nullptr) {
  // Without a module both bounds are null, and build stops after the hover records.
  const ast::Item* items = analysis.module ? analysis.module->items.data() : nullptr;
  build(items, items ? items + analysis.module->items.size() : nullptr, nullptr);
}

// The module is dereferenced here, so the analysis must have one.
AnalysisIndex::AnalysisIndex(const orvel::Analysis& analysis, IndexScope scope)
    : AnalysisIndex(analysis, *analysis.module, std::move(scope)) {}

AnalysisIndex::AnalysisIndex(const orvel::Analysis& records, const ast::Module& module,
                             IndexScope scope)
    : analysis_(records), module_(&module) {
  // Build computes definitions only when it gets no scope, so the given ones must be in place
  // before it runs.
  symbols_ = std::move(scope.symbols);
  if (scope.docs) {
    docs_ = std::move(*scope.docs);
    docs_ready_ = true;
  }
  // Sorted and merged where they overlap, so that one lookup finds the span
  // that may hold a record.
  std::sort(scope.also.begin(), scope.also.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  // [2,6), [4,9) and [9,12) become [2,9) and [9,12): spans that merely touch stay apart.
  std::vector<Span> merged;
  for (const Span& span : scope.also) {
    if (!merged.empty() && span.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, span.end);
    } else {
      merged.push_back(span);
    }
  }
  // Put back before build, whose scope test binary-searches these spans, and moved into the member
  // only afterwards.
  scope.also = std::move(merged);
  const ast::Item* items = module.items.data();
  build(items + scope.first, items + scope.last, &scope);
  scoped_ = true;
  begin_ = scope.begin;
  end_ = scope.end;
  also_ = std::move(scope.also);
}

namespace {

// The analysis of an index over items that were never checked.
const orvel::Analysis& unchecked_analysis() {
  // Static, because the index keeps a reference to it beyond the constructor.
  static const orvel::Analysis none;
  return none;
}

}  // namespace

AnalysisIndex::AnalysisIndex(const ast::Module& items, IndexScope scope)
    : analysis_(unchecked_analysis()), module_(&items) {
  symbols_ = std::move(scope.symbols);
  // The scope's item range is not used: all the items are walked. Since scoped_ stays false,
  // covers answers true for every offset.
  build(items.items.data(), items.items.data() + items.items.size(), &scope);
}

namespace {

// Whether a hover record belongs to the scope: inside its items, or inside
// one of the further spans.
bool in_index_scope(const IndexScope& scope, Span span) {
  if (scope.begin <= span.start && span.end <= scope.end) return true;
  auto after = std::upper_bound(scope.also.begin(), scope.also.end(), span.start,
                                [](uint64_t start, const Span& s) { return start < s.start; });
  // The further spans are disjoint: the last one that starts at or before
  // the record is the only one that can hold it.
  return after != scope.also.begin() && span.end <= std::prev(after)->end;
}

}  // namespace

void AnalysisIndex::build(const ast::Item* first, const ast::Item* last, const IndexScope* scope) {
  const orvel::Analysis& analysis = analysis_;
  for (size_t i = 0; i < analysis.type_spans.size(); ++i)
    if (!scope || in_index_scope(*scope, analysis.type_spans[i].span))
      type_spans_.add(analysis.type_spans[i].span, i);
  // The payloads number whichever store is used here, so type_span_at has to make the same choice.
  if (analysis.type_spans.empty())
    for (size_t i = 0, n = analysis.hover_types.size(); i < n; ++i) {
      const Span span = analysis.hover_types.span(i);
      if (!scope || in_index_scope(*scope, span)) type_spans_.add(span, i);
    }
  type_spans_.finish();
  if (!module_) return;
  const ast::Module& module = *module_;
  // The items walk with the bindings of the whole tree's items in force.
  const ast::Item* base = module.items.data();
  // The range is passed as positions, so both pointers must point into this module's items.
  walked_ = resolve::walk(module.items, static_cast<size_t>(first - base),
                          static_cast<size_t>(last - base));
  if (!scope) symbols_ = resolve::definitions(module);

  for (size_t i = 0; i < walked_.quals.size(); ++i) quals_.add(walked_.quals[i].span, i);
  // Offered as `resolve::symbol_at` offers them.
  resolve::offer_symbols(module, walked_, symbols_, [&](Span span, const resolve::Target& target) {
    symbol_payloads_.emplace_back(span, target);
  });
  for (size_t i = 0; i < symbol_payloads_.size(); ++i) symbols_at_.add(symbol_payloads_[i].first, i);
  for (size_t i = 0; i < walked_.types.size(); ++i) types_.add(walked_.types[i].span, i);
  for (size_t i = 0; i < walked_.refs.size(); ++i) refs_.add(walked_.refs[i].span, i);
  for (const resolve::Symbol& symbol : symbols_) {
    first_definition_.try_emplace(symbol.name, symbol.span);
    if (resolve::binding_of(symbol)) first_value_.try_emplace(symbol.name, symbol.span);
  }

  // Goes through all items of the module, even when the scope names only a few.
  for (const ast::Item& item : module.items) {
    if (const auto* type = std::get_if<ast::Item::Type>(&item))
      type_items_.push_back({type->name, type->name_span});
  }
  for (size_t i = 0; i < type_items_.size(); ++i) type_items_at_.add(type_items_[i].span, i);
  // The hover index is not in this list: it was finished earlier, before the return for a missing
  // module.
  for (NarrowestIndex* index : {&quals_, &symbols_at_, &types_, &type_items_at_, &refs_})
    index->finish();
}

bool AnalysisIndex::covers(uint64_t offset) const {
  if (!scoped_ || (begin_ <= offset && offset < end_)) return true;
  auto after = std::upper_bound(also_.begin(), also_.end(), offset,
                                [](uint64_t at, const Span& s) { return at < s.start; });
  return after != also_.begin() && offset < std::prev(after)->end;
}

std::optional<types::TypeSpan> AnalysisIndex::type_span_at(uint64_t offset) const {
  std::optional<size_t> i = type_spans_.at(offset);
  if (!i) return std::nullopt;
  if (analysis_.type_spans.empty()) return analysis_.hover_types.record(*i);
  return analysis_.type_spans[*i];
}

std::optional<resolve::QualRef> AnalysisIndex::qualified_at(uint64_t offset) const {
  std::optional<size_t> i = quals_.at(offset);
  if (!i) return std::nullopt;
  return walked_.quals[*i];
}

std::optional<std::pair<Span, resolve::Target>> AnalysisIndex::symbol_at(uint64_t offset) const {
  std::optional<size_t> i = symbols_at_.at(offset);
  if (!i) return std::nullopt;
  return symbol_payloads_[*i];
}

std::optional<resolve::TypeRef> AnalysisIndex::type_at(uint64_t offset) const {
  // Uses of a type name are tried before the names that type items declare.
  if (std::optional<size_t> i = types_.at(offset)) return walked_.types[*i];
  // Type names never overlap, so the narrowest is the first.
  if (std::optional<size_t> i = type_items_at_.at(offset)) return type_items_[*i];
  return std::nullopt;
}

const resolve::Reference* AnalysisIndex::reference_at(uint64_t offset) const {
  std::optional<size_t> i = refs_.at(offset);
  // Points into the index's own vector, so it is valid only as long as the index.
  return i ? &walked_.refs[*i] : nullptr;
}

std::optional<Span> AnalysisIndex::definition(const std::string& name) const {
  auto it = first_definition_.find(name);
  if (it == first_definition_.end()) return std::nullopt;
  return it->second;
}

std::optional<Span> AnalysisIndex::value_definition(const std::string& name) const {
  auto it = first_value_.find(name);
  if (it == first_value_.end()) return std::nullopt;
  return it->second;
}

const std::string* AnalysisIndex::top_level_doc(const std::string& name) const {
  // Most lookups never ask for a doc comment: they are gathered on the first.
  if (!docs_ready_ && module_) {
    // Runs at most once, and not at all when the scope brought the doc comments along.
    for (const ast::Item& item : module_->items) note_top_level_doc(item, docs_);
    docs_ready_ = true;
  }
  auto it = docs_.find(name);
  return it == docs_.end() ? nullptr : &it->second;
}

}  // namespace lsp
