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

#include "parser/ast/ast.h"

namespace repl {

class Definitions {
 public:
  Definitions();

  // As entered: "" at first, then each accepted entry after a newline.
  const std::string& text() const { return text_; }
  // The same items, compiled form.
  const std::string& code() const { return code_; }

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
  std::string code_of(std::string_view entry, const parser::ast::Module& parsed);

  // Adds an accepted entry; `code` is its code_of.
  Appended append(std::string_view entry, std::string_view code,
                  const parser::ast::Module& parsed);
  // Undoes the last `append`, which returned `appended`.
  void take_back(Appended appended);

  // Keeps the first `count` items of both forms.
  void keep(std::size_t count);

  void clear();

 private:
  using Names = std::unordered_map<std::string, std::string>;
  using Counts = std::unordered_map<std::string, unsigned>;

  // Rewrites `entry` against `current` (name -> compiled name) and `counts`
  // (top-level bindings of each name so far), which take in the entry's own
  // bindings.
  static std::string rewrite(std::string_view entry, const parser::ast::Module& parsed,
                             Names& current, Counts& counts);
  void reset_names();
  // Notes in `out` what the names that `parsed` binds stand for now.
  void note_names(const parser::ast::Module& parsed, Appended& out) const;
  // Restores the names noted.
  void restore_names(Appended& noted);

  std::string text_;
  std::string code_;
  Names current_;
  Counts counts_;
};

}  // namespace repl
