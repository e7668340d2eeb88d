#pragma once
// The module files beside a document: the directory of a document uri, its
// `.orvel` files in byte order of their names, the uri of a module's file and
// the strict parse (first lexical or syntax error ends it) that the symbol
// services apply to every sibling file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast/ast.h"

namespace lsp {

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

}  // namespace lsp
