#pragma once
// A text after an edit, seen through the tree of the text before it. Typing
// changes a few top-level items of a large module; those are parsed again
// alone, and every other item is the old one, moved by the edit's length.
// Requests that an edit cannot have changed (the definition of a name in an
// untouched item, completion of names, the types of an item that uses no
// name the edit touched) are answered from the old analysis this way, long
// before the new text's analysis is done.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lsp/resolve.h"
#include "parser/ast/ast.h"

namespace lsp {

// What the server keeps of a module's tree to splice edits into it: where
// each item begins (its doc comment included), its top-level definitions
// and which item defines each name.
struct TreeOutline {
  std::vector<uint64_t> starts;  // of each item's first line, doc comment included
  std::vector<resolve::Symbol> symbols;
  std::vector<size_t> symbol_items;  // the item of each symbol
  std::unordered_map<std::string, std::vector<size_t>> defining;  // name -> items, in order
};

TreeOutline outline_of(const parser::ast::Module& module, std::string_view text);

// The edit from the old text to the new one as whole items: old items
// [first, last) and the changed lines, which span old [old_begin, old_end),
// became `items`, which span new [old_begin, new_end). Every other item is
// unchanged, moved by new_end - old_end when it comes after. `old_begin` is
// where item `first` begins, or later, where the changed lines begin after
// the end of the item before it.
struct EditSplice {
  size_t first = 0;
  size_t last = 0;
  uint64_t old_begin = 0;
  uint64_t old_end = 0;
  uint64_t new_end = 0;
  parser::ast::Module changed;  // the new items, spans in the new text
  // Whether the replaced and the new items are all bindings and bare
  // expressions: then no type, measure, module, import or extern changed.
  bool values_only = false;
  // The names that the replaced or the new items define.
  std::unordered_set<std::string> defined;
  // The names whose types the edit may change although no replaced item
  // defines them: values whose type a use fixes, that a replaced or a new
  // item reaches through the names it uses; and whether there were too
  // many to follow.
  std::unordered_set<std::string> fixed_by_use;
  bool retypes_unknown = false;

  // The old offset of a new one outside the replaced items.
  std::optional<uint64_t> to_old(uint64_t offset) const;
  // The new span of an old one outside the replaced items.
  std::optional<lexer::token::Span> to_new(lexer::token::Span span) const;
};

// None when the edit cannot be told apart by whole items: the bounds of the
// new items moved, or where they begin or the old ones resume the lexer of
// the whole text is not at the margin. Text that fails to parse, in either
// text, is left out of the items as a parse of the whole text leaves it out.
std::optional<EditSplice> splice_edit(const parser::ast::Module& old_tree,
                                      const TreeOutline& outline, std::string_view old_text,
                                      std::string_view new_text);

// The item of the old tree that holds an offset (the last of those that
// begin on its line), and the items [first, last) that begin on the line of
// an item.
size_t item_at(const TreeOutline& outline, uint64_t offset);
std::pair<size_t, size_t> item_group(const TreeOutline& outline, size_t item);

// Whether the types of the old items [first, last) can differ after the
// edit: they use, directly or through the items they use, a name that the
// edit defines or may retype. Past `budget` items looked at, the answer is
// yes.
bool edit_may_retype(const parser::ast::Module& old_tree, const TreeOutline& outline,
                     const EditSplice& splice, std::pair<size_t, size_t> items, size_t budget);

}  // namespace lsp
