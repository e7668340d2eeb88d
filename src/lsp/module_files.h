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
// once. Files that do not parse are named in `broken`.
struct Directory {
  std::vector<ModuleFile> files;
  std::vector<std::string> broken;  // file names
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

}  // namespace lsp
