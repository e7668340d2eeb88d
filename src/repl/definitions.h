#pragma once
// The definitions of a session, kept in two forms: as the user entered them
// (what is analysed, what type lines and diagnostics speak of) and as they
// are compiled. In the compiled form every top-level `let` that binds a name
// again gets a hidden name of its own, and the later uses of the name refer
// to that one. So no Python name of code that has already run ever changes
// meaning: a function entered earlier keeps calling the value it was defined
// with, as it does in a file, and no compiled statement of an earlier entry
// changes when a later entry is added. `print` counts as bound from the
// start, so that showing a value never reaches a user's `print`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "repl/joined.h"

namespace repl {

// An entry in compiled form, with the renames that made it from the entry.
struct Renamed {
  struct Rename {
    std::size_t start;  // the renamed name in the entry
    std::size_t end;
    std::size_t size;   // the length of its compiled name
  };
  std::string code;
  std::vector<Rename> renames;  // by position

  // The offset in the entry of offset `at` of the code.
  std::size_t entry_offset(std::size_t at) const;
};

// `text` with every compiled name of a re-bound definition ("_ov_" + name
// + "_" + count) written as the name itself.
std::string user_names(std::string_view text);

// A compile error of `program`, whose text from offset `at` on is
// `renamed.code`, the compiled form of the part of `entry` from offset
// `from`: rendered in the entry, at the place and with the names the user
// wrote (an error outside the entry is rendered against the program).
std::string render_compiled_error(std::string_view program, std::size_t at,
                                  const Renamed& renamed, std::string_view entry,
                                  std::size_t from, const orvel::CompileError& error);

class Definitions {
 public:
  Definitions();

  // As entered: "" at first, then each accepted entry after a newline.
  const std::string& text() const { return text_; }
  // The same items, compiled form.
  const std::string& code() const { return code_; }
  // Where each entry begins in the two forms.
  const EntryStarts& text_starts() const { return text_starts_; }
  const EntryStarts& code_starts() const { return code_starts_; }

  // How to take back one `append`: the lengths of both forms before it and
  // what each name it bound stood for before.
  class Appended {
    friend class Definitions;
    std::size_t text_size = 0;
    std::size_t code_size = 0;
    std::vector<std::pair<std::string, std::optional<std::string>>> names;
    std::vector<std::pair<std::string, std::optional<unsigned>>> counts;
  };

  // The compiled form of `entry` (whose parse is `parsed`) as it follows the
  // definitions, which are left as they were.
  Renamed code_of(std::string_view entry, const parser::ast::Module& parsed);

  // Adds an accepted entry; `code` is its code_of.
  Appended append(std::string_view entry, std::string_view code,
                  const parser::ast::Module& parsed);
  // Undoes the last `append`, which returned `appended`.
  void take_back(Appended appended);

  // Keeps the first `count` items of both forms.
  void keep(std::size_t count);
  // Keeps the first `count` items, and fewer while what is left does not
  // check on its own (an item may name a later one); returns how many.
  std::size_t keep_checked(std::size_t count);

  void clear();

  // The items of the definitions that `entry` declares again (a type, a
  // measure, an extern, a module, an extern import or an active pattern of
  // the same name), ascending: a session replaces them, as a `let` entered
  // again replaces the earlier binding, so that a cell can run twice.
  std::vector<std::size_t> redeclared(const parser::ast::Module& entry) const;
  // Removes the items at `items` (ascending) from both forms. Names keep
  // their counts, so a compiled name is never given out twice.
  void remove(const std::vector<std::size_t>& items);

 private:
  using Names = std::unordered_map<std::string, std::string>;
  using Counts = std::unordered_map<std::string, unsigned>;

  // Rewrites `entry` against `current` (name -> compiled name) and `counts`
  // (top-level bindings of each name so far), which take in the entry's own
  // bindings.
  static Renamed rewrite(std::string_view entry, const parser::ast::Module& parsed,
                         Names& current, Counts& counts);
  void reset_names();
  // Notes in `out` what the names that `parsed` binds stand for now.
  void note_names(const parser::ast::Module& parsed, Appended& out) const;
  // Restores the names noted.
  void restore_names(Appended& noted);

  std::string text_;
  std::string code_;
  EntryStarts text_starts_;
  EntryStarts code_starts_;
  Names current_;
  Counts counts_;
};

// What replacing the declarations that an entry makes again did.
struct Replaced {
  std::vector<std::size_t> items;  // removed, as numbered before, ascending
  std::string notes;               // one "note: …" line per definition dropped with them
  // The types declared again differently: earlier definitions may hold
  // values of their old classes.
  std::vector<std::string> changed_types;
};

// Removes from `defs` the declarations that `entry` (whose parse is
// `parsed`) makes again, then every earlier definition that no longer checks
// without them (it used a constructor that is gone, or a definition dropped
// before it): an error is never located in an earlier entry.
Replaced replace_declarations(Definitions& defs, std::string_view entry,
                              const parser::ast::Module& parsed);

// The first `def_items` items of `analysis` (of `source`, the definitions
// joined with an entry that declared the types `changed` again) that may hold
// or make values of those types, ascending: an item some hover record in
// which names one of them, or a type declared over them, and every item that
// reads a name bound by such an item. They are run again after the new
// declarations, so that no value of a replaced class is met. A `let` whose
// values are all plain data of built-in types is left out: its values hold
// nothing of a replaced class, so it keeps them.
std::vector<std::size_t> definitions_over(std::string_view source,
                                          const orvel::Analysis& analysis,
                                          std::size_t def_items,
                                          std::vector<std::string> changed);

// The earlier definitions that run again because types were declared again.
struct RunAgain {
  std::vector<std::size_t> items;  // ascending, numbered as in the definitions
  std::vector<std::string> types;  // the types declared again, as the entry names them
};

// "`a`, `b`": each name in backticks, in order.
std::string name_list(const std::vector<std::string>& names);

// The names that the `let` items at `at` (ascending) of `items` bind, in
// order and each once (only `let mut` ones when `mutable_only`).
std::vector<std::string> names_bound(const std::vector<parser::ast::Item>& items,
                                     const std::vector<std::size_t>& at, bool mutable_only);

// What the user is told when the `let` items at `ran` of `items` ran again
// because `types` were declared again: which definitions ran, and which
// `let mut` values went back to their definitions (a line each, in
// parentheses, as the worker's restart says it). Empty when they bind no
// name.
std::string run_again_notice(const std::vector<parser::ast::Item>& items,
                             const std::vector<std::size_t>& ran,
                             const std::vector<std::string>& types);

// How many of `removed` (ascending) are below `count`.
std::size_t removed_below(const std::vector<std::size_t>& removed, std::size_t count);

}  // namespace repl
