#pragma once
// What hover and definition look up in one analysis, built once per analysis
// and kept with it: the hover records, the uses, binders and definitions of
// names, qualified uses and type names, each sorted by start so that the
// narrowest span holding an offset is found without walking the module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/analysis.h"
#include "lsp/resolve.h"

namespace lsp {

// Spans with a payload index, for "the shortest span that holds an offset,
// the first offered among equally short ones".
class NarrowestIndex {
 public:
  void add(lexer::token::Span span, size_t payload);
  void finish();  // sorts; call once after the last `add`
  std::optional<size_t> at(uint64_t offset) const;

 private:
  struct Entry {
    uint64_t start;
    uint64_t end;
    size_t order;
    size_t payload;
  };
  std::vector<Entry> entries_;
  std::vector<uint64_t> max_end_;  // the largest end among entries_[0..i]
};

// The part of an analysis that one question needs: the items [first, last)
// spanning [begin, end), the module's top-level definitions, and the
// further spans whose hover records are kept (the binders of the names the
// items use).
struct IndexScope {
  size_t first = 0;
  size_t last = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
  std::vector<resolve::Symbol> symbols;
  std::vector<lexer::token::Span> also;
  // The doc comments of the module's top-level items by name, when the
  // items indexed are not all of the module's (else read from its items).
  std::optional<std::unordered_map<std::string, std::string>> docs;
};

// Adds the doc comment of a top-level `let` of a plain variable, type or
// extern, unless one of its name is there already.
void note_top_level_doc(const parser::ast::Item& item,
                        std::unordered_map<std::string, std::string>& docs);

class AnalysisIndex {
 public:
  explicit AnalysisIndex(const orvel::Analysis& analysis);
  // An index of a few items of a large analysis, which answers for offsets
  // inside them as the whole index does, at the cost of those items alone.
  AnalysisIndex(const orvel::Analysis& analysis, IndexScope scope);
  // The same over another tree: `records` holds the hover records (printed)
  // of the items in scope, `module` the items.
  AnalysisIndex(const orvel::Analysis& records, const parser::ast::Module& module,
                IndexScope scope);
  // An index of items parsed alone, not yet checked: the items of an edit,
  // with the top-level definitions of the text they were spliced into. It
  // holds no hover records.
  AnalysisIndex(const parser::ast::Module& items, IndexScope scope);

  // The narrowest hover record holding the offset, printed now when the
  // analysis deferred its printing.
  std::optional<types::TypeSpan> type_span_at(uint64_t offset) const;
  // The answers of `resolve::qualified_at`, `symbol_at` and `type_at`.
  std::optional<resolve::QualRef> qualified_at(uint64_t offset) const;
  std::optional<std::pair<lexer::token::Span, resolve::Target>> symbol_at(uint64_t offset) const;
  std::optional<resolve::TypeRef> type_at(uint64_t offset) const;
  // The narrowest use of a name holding the offset.
  const resolve::Reference* reference_at(uint64_t offset) const;
  // The first top-level definition named so.
  std::optional<lexer::token::Span> definition(const std::string& name) const;
  // The first top-level value binding (a `let` or an extern) named so.
  std::optional<lexer::token::Span> value_definition(const std::string& name) const;
  // The doc comment of the first top-level `let` of a plain variable, type
  // or extern named so that carries one.
  const std::string* top_level_doc(const std::string& name) const;
  // Whether the hover record that holds an offset would be in the index: a
  // scoped one keeps those of its items and further spans alone.
  bool covers(uint64_t offset) const;
  // The tree the names were read from.
  const parser::ast::Module* module() const { return module_; }
  // The resolver's unit spans of numeric literals.
  const std::vector<lexer::token::Span>& units() const { return walked_.units; }

 private:
  void build(const parser::ast::Item* first, const parser::ast::Item* last,
             const IndexScope* scope);

  const orvel::Analysis& analysis_;
  const parser::ast::Module* module_;  // the analysis's tree, or the items parsed alone
  // The bounds of a scoped index: its items' span and the further spans,
  // sorted and disjoint.
  bool scoped_ = false;
  uint64_t begin_ = 0;
  uint64_t end_ = 0;
  std::vector<lexer::token::Span> also_;
  resolve::Resolver walked_;
  std::vector<resolve::Symbol> symbols_;
  std::vector<resolve::TypeRef> type_items_;
  NarrowestIndex type_spans_, quals_, symbols_at_, types_, type_items_at_, refs_;
  std::vector<std::pair<lexer::token::Span, resolve::Target>> symbol_payloads_;
  std::unordered_map<std::string, lexer::token::Span> first_definition_;
  std::unordered_map<std::string, lexer::token::Span> first_value_;
  // Gathered from the module's items on the first lookup, unless given.
  mutable std::unordered_map<std::string, std::string> docs_;
  mutable bool docs_ready_ = false;
};

}  // namespace lsp
