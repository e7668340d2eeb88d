#pragma once
// The module files beside a document: the directory of a document uri, its
// `.orvel` files in byte order of their names, the uri of a module's file,
// the strict parse (first lexical or syntax error ends it) that the symbol
// services apply to every sibling file, and those files loaded once for a
// request that looks at all of them.

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lsp/resolve.h"
#include "parser/ast/ast.h"

namespace lsp {

using lexer::token::Span;
class Server;

// The tree of a module file, or none when it has a lexical or syntax error.
std::optional<parser::ast::Module> parse_module(std::string_view text);

// The directory holding the file of a file uri; none for another uri or a
// path without a parent.
std::optional<std::filesystem::path> uri_directory(std::string_view uri);

// The names of the directory's entries whose extension is exactly "orvel"
// and whose names are valid UTF-8, sorted by their bytes; none when the
// directory cannot be listed.
std::optional<std::vector<std::string>> module_files(const std::filesystem::path& dir);

// The uri of module `module`'s file (its name lower-cased, then ".orvel")
// beside the document `uri`; none for a name that would leave the directory.
std::optional<std::string> module_file_uri(std::string_view uri, std::string_view module);

// One module file of a directory, parsed; its names are walked when first
// asked for, and once.
class ModuleFile {
 public:
  ModuleFile(std::string uri, std::optional<std::string> module, std::string_view text,
             const parser::ast::Module* tree, const resolve::Walked* names = nullptr)
      : uri(std::move(uri)), module(std::move(module)), text(text), tree(tree), names_(names) {}

  std::string uri;
  std::optional<std::string> module;  // its module name
  std::string_view text;
  const parser::ast::Module* tree = nullptr;

  const resolve::Walked& names() const;

 private:
  mutable const resolve::Walked* names_ = nullptr;
  mutable std::unique_ptr<const resolve::Walked> owned_;
};

// The request's document, parsed already: it is taken as it is in the
// editor, and neither read nor parsed again.
struct OwnDocument {
  std::string_view uri;
  std::string_view text;
  const parser::ast::Module* tree = nullptr;
  const resolve::Walked* names = nullptr;  // its walk, when the caller has one
};

// The module files beside a document, in name order, each read and parsed
// once. Files that do not parse are named in `broken`; those read from an
// open document that lost a change, in `out_of_step`: what they hold is not
// the editor's text.
struct Directory {
  std::vector<ModuleFile> files;
  std::vector<std::string> broken;       // file names
  std::vector<std::string> out_of_step;  // uris
  std::optional<std::string> own_module;
  std::deque<std::string> texts;  // what the files borrow
  std::deque<parser::ast::Module> trees;
};

// Loads the module files beside the document `uri` into `out`; false when
// the directory cannot be listed. With `own`, the document's own file is
// `own` (under `uri`), and when `keep_unlisted` it is kept even where the
// listing lacks it (not saved yet, or no directory at all). Without `own`,
// every listed file is read (an open document's editor text) and parsed.
bool load_directory(const Server& server, std::string_view uri, const OwnDocument* own,
                    bool keep_unlisted, Directory& out);

// Where the type written `written` at a position of `tree` is declared: in
// the document itself (none) for a type "T" that it declares, in module M
// for "M.T" of a module M that it imports; nothing when it is neither.
std::optional<std::optional<std::string>> type_home(const parser::ast::Module& tree,
                                                    const std::vector<resolve::Symbol>& symbols,
                                                    std::string_view written);

// The declaration and uses of the type `name` declared in module `home` (in
// the document whose tree is `own` when none), in the files of `dir`: the
// declaring file first, with its uses in walk order and then its
// declaration, then every file that imports the module and writes `M.T`
// (the spans of `T`).
struct TypeOccurrences {
  bool declared = false;
  std::vector<std::pair<const ModuleFile*, std::vector<Span>>> files;
};
TypeOccurrences type_occurrences(const Directory& dir, const parser::ast::Module* own,
                                 const std::optional<std::string>& home, std::string_view name);

}  // namespace lsp
