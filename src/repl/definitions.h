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

#include "lib/analysis.h"
#include "lib/compile_error.h"
#include "parser/ast/ast.h"
#include "repl/joined.h"
#include "repl/entries.h"
#include "repl/program.h"
#include "types/ty.h"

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

  // Number kinds. A number's kind may be fixed by a later use (a value that
  // is an int on its own is a float in a file that also uses it as one), but
  // a session has computed it already. `note_kinds` remembers the types of
  // the bindings of `analysis` (of the definitions, with the last entry
  // appended) as they run; `fixed_later` gives the names of the earlier
  // bindings (among the first `earlier` items of `analysis`, of the
  // definitions followed by an entry) that were computed with an int where
  // `analysis` has a float.
  void note_kinds(const orvel::Analysis& analysis);
  std::vector<std::string> fixed_later(const orvel::Analysis& analysis,
                                       std::size_t earlier) const;

  // The items of the definitions that `entry` declares again (a type, a
  // measure, an extern, a module, an extern import or an active pattern of
  // the same name), ascending: a session replaces them, as a `let` entered
  // again replaces the earlier binding, so that a cell can run twice.
  std::vector<std::size_t> redeclared(const parser::ast::Module& entry) const;
  // Removes `parts` (ascending) from both forms and returns what went, as
  // numbered before: a module loses the lines of a member, or goes whole
  // when it would have none left (or the member shares the module's line).
  // Names keep their counts, so a compiled name is never given out twice.
  std::vector<Part> remove(const std::vector<Part>& parts);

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
  // The type of each top-level binding when it ran, by compiled name (never
  // given out twice).
  std::unordered_map<std::string, types::Ty> kinds_;
};

// The error that refuses an entry (`place` in the program of `analysis`)
// whose uses would fix the number kinds of the earlier bindings `names` to
// float: located at its first use of one of them.
std::string fixed_later_error(std::string_view program, const EntryPlace& place,
                              const orvel::Analysis& analysis,
                              const std::vector<std::string>& names);

// What dropping definitions did.
struct Dropped {
  // The whole items removed, as numbered before, ascending.
  std::vector<std::size_t> items;
  // One "note: …" line per definition dropped because it no longer checks.
  std::string notes;
};

// Removes `parts` (ascending) from `defs`, then every definition that no
// longer checks without them (it used a constructor that is gone, or a
// definition dropped before it), a note each; an error is never located in
// an earlier entry. `entry` (empty when it is already among the definitions)
// is analysed after them; its own errors are its own. The items from
// `fresh_from` on belong to the entry being run: their notes do not call
// them earlier. `follow`, when given, is renumbered as parts go (parts
// dropped from it).
Dropped drop_definitions(Definitions& defs, std::string_view entry, std::vector<Part> parts,
                         std::size_t fresh_from = static_cast<std::size_t>(-1),
                         std::vector<Part>* follow = nullptr);

// Cuts back an entry among `defs` (its items from `entry_first` on) that
// failed at its item `from`: its items from that one on are dropped, but not
// its type and measure declarations, which have no statements of their own
// (their classes ran with the program's header), then what no longer checks.
Dropped drop_entry_from(Definitions& defs, std::size_t from, std::size_t entry_first);

// What replacing the declarations that an entry makes again did.
struct Replaced : Dropped {
  // The types declared again differently: earlier definitions may hold
  // values of their old classes.
  std::vector<std::string> changed_types;
  // The nested modules declared again, and the definitions that used them
  // (with those that rebind or read again what these bind), as entered, in
  // order: they are taken out and entered again after the entry, to run
  // against the new modules (`enter_again`).
  std::vector<std::string> modules;
  std::vector<std::string> moved;
};

// Removes from `defs` the declarations that `entry` (whose parse is
// `parsed`) makes again, then, as `drop_definitions` does, every earlier
// definition that no longer checks without them.
Replaced replace_declarations(Definitions& defs, std::string_view entry,
                              const parser::ast::Module& parsed);

// Definitions entered after a session's, as the REPL and the kernel take
// them in: the declarations they make again replace the earlier ones (and
// what no longer checks without those goes, noted), then they are analysed
// after what is left. Until the entry is kept, `restore` puts the session
// back as it was.
struct Entering {
  Replaced replaced;
  std::string source;  // the definitions, then the entry
  orvel::Analysis analysis;
  std::optional<Definitions> before;  // when declarations were replaced

  Entering(Definitions& defs, std::string_view entry, const parser::ast::Module& parsed);
  // Checks the definitions with `whole` (the entry with the expression that
  // follows its definitions) in place of the entry, and takes that source and
  // analysis when it is clean: a decoder that only the expression reads at a
  // type of its own checks with it, as in a file.
  bool check_with(const Definitions& defs, std::string_view whole);
  // As `check_with`, when the entry checks alone but the expression fixes a
  // number kind of its definitions to float (`let h = mk 0` then a float use
  // of `h`), as it would in a file: they are taken with it.
  bool check_kinds_with(const Definitions& defs, std::string_view whole);
  // Puts back the definitions replaced; reports whether there were any.
  bool restore(Definitions& defs);
  // The earlier definitions, among the first `def_items` items of the
  // program, that run again because types were declared again
  // (`definitions_over`).
  std::vector<Part> run_again(std::size_t def_items) const;
};

// What entering definitions again after an entry did.
struct EnteredAgain {
  std::size_t first = 0;  // the item where they begin
  std::size_t count = 0;  // how many of them are kept
  std::string notes;      // one line per definition dropped because it no longer checks
  std::vector<std::size_t> dropped;  // the items dropped, as numbered before, ascending
};

// Appends `moved` (as `Replaced::moved`) to `defs`, each as an entry of its
// own, then drops those that no longer check and what needs them, a note
// each.
EnteredAgain enter_again(Definitions& defs, const std::vector<std::string>& moved);

// What the user is told when the definitions binding `ran` ran again
// because the modules `modules` were declared again. Empty when no name ran.
std::string modules_again_notice(const std::vector<std::string>& ran,
                                 const std::vector<std::string>& modules);

// `parts` after `removed` (as `Definitions::remove` returned it) went:
// without the parts removed, and numbered as the definitions are now.
void follow_removal(std::vector<Part>& parts, const std::vector<Part>& removed);

// The definitions among the first `def_items` items of `analysis` (of
// `source`, the definitions joined with an entry that declared the types
// `changed` again) that may hold or make values of those types, ascending:
// a `let`, a member of a nested module or another declaration some hover
// record in which names one of them, or a type declared over them, and every
// one that reads a name bound by such a definition. They are run again after
// the new declarations, so that no value of a replaced class is met. A `let`
// (or member) whose values are all plain data of built-in types is left out:
// its values hold nothing of a replaced class, so it keeps them; a `let mut`
// whose values are not all plain data is run again whatever its type names,
// as what was assigned to it may hold anything. A statement is never run
// again: what it did stays done.
std::vector<Part> definitions_over(std::string_view source, const orvel::Analysis& analysis,
                                   std::size_t def_items, std::vector<std::string> changed);

// The earlier definitions that run again because types were declared again.
struct RunAgain {
  std::vector<Part> parts;         // still to run, ascending, numbered as in the definitions
  std::vector<std::string> types;  // the types declared again, as the entry names them
  // The names bound by those that ran again so far, and the `let mut` ones
  // among them, for the notice.
  std::vector<std::string> ran;
  std::vector<std::string> reset;
};

// "`a`, `b`": each name in backticks, in order.
std::string name_list(const std::vector<std::string>& names);

// The names that `parts` of `items` bind, in order and each once: a top-level
// `let`'s names, and a module member's as "M.x" (only `let mut` ones when
// `mutable_only`).
std::vector<std::string> part_names(const std::vector<parser::ast::Item>& items,
                                    const std::vector<Part>& parts, bool mutable_only);

// What the user is told when definitions binding `ran` (`reset` of them
// `let mut`) ran again because `types` were declared again: which definitions
// ran, and which `let mut` values went back to their definitions (a line
// each, in parentheses, as the worker's restart says it). Empty when no name
// ran.
std::string run_again_notice(const std::vector<std::string>& ran,
                             const std::vector<std::string>& reset,
                             const std::vector<std::string>& types);

// What the user is told when the definitions `failed` (ascending) of `items`
// raised, or did not run, as they were to run again because `types` were
// declared again: they are dropped.
std::string run_again_failed_notice(const std::vector<parser::ast::Item>& items,
                                    const std::vector<Part>& failed,
                                    const std::vector<std::string>& types);

// Drops from `defs` the definitions `failed` (ascending) that were to run
// again because `types` were declared again and raised, or did not run,
// and what no longer checks without them: the notes begin with the notice
// naming them. `entry_first` and `follow` are as for `drop_definitions`.
Dropped drop_not_run_again(Definitions& defs, std::vector<Part> failed,
                           const std::vector<std::string>& types, std::size_t entry_first,
                           std::vector<Part>* follow = nullptr);

// How many of `removed` (ascending) are below `count`.
std::size_t removed_below(const std::vector<std::size_t>& removed, std::size_t count);

}  // namespace repl
