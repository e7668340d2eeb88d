/*
 * Finds the module files beside a document and loads them for one request. `load_directory` takes
 * the directory from the uri and the sorted names from `module_files`, then gets each text through
 * the server and parses it, merging the request's own document in at its sorted place. The loaded
 * files borrow their texts and trees from the `Directory` and from the caller's document, so both
 * must outlive them.
 */
#include "lsp/module_files.h"

#include <algorithm>
#include <system_error>

#include "lib/parse.h"
#include "lib/source_file.h"
#include "lsp/server.h"
#include "project/naming.h"

namespace lsp {

std::optional<parser::ast::Module> parse_module(std::string_view text) {
  auto module = orvel::parse(text);
  if (!module) return std::nullopt;
  return std::move(module).value();
}

std::optional<std::filesystem::path> uri_directory(std::string_view uri) {
  std::optional<std::string> path = uri_to_path(uri);
  if (!path) return std::nullopt;
  std::filesystem::path parent = std::filesystem::path(*path).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent;
}

std::optional<std::vector<std::string>> module_files(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::directory_iterator it(dir, error);
  if (error) return std::nullopt;
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;  // the listing ends with the entries read so far
    const std::filesystem::path& entry = it->path();
    // A file named just ".orvel" has an empty extension by the path rules, so it is left out too.
    if (entry.extension() != ".orvel") continue;
    std::string name = entry.filename().native();
    if (!orvel::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> module_file_uri(std::string_view uri, std::string_view module) {
  const std::string file_name = project::module_file_name(module);
  // "/" would name another directory.
  if (file_name.find('/') != std::string::npos) return std::nullopt;
  // Encoded as `load_directory` encodes its uris ("a b.orvel" becomes "a%20b.orvel"), so that the
  // two compare equal byte for byte.
  return sibling_uri(uri, uri_segment(file_name));
}

const resolve::Walked& ModuleFile::names() const {
  if (!names_) {
    // The walk lives on the heap, so `names_` stays valid when the vector of files grows and moves
    // this object.
    owned_ = std::make_unique<const resolve::Walked>(*tree);
    names_ = owned_.get();
  }
  return *names_;
}

bool load_directory(const Server& server, std::string_view uri, const OwnDocument* own,
                    bool keep_unlisted, Directory& out) {
  std::optional<std::string> own_path = uri_to_path(uri);
  if (own_path) out.own_module = project::module_name_from_path(*own_path);
  std::optional<std::filesystem::path> dir = uri_directory(uri);
  std::optional<std::vector<std::string>> files;
  if (dir) files = module_files(*dir);
  auto add_own = [&] {
    out.files.emplace_back(std::string(uri), out.own_module, own->text, own->tree, own->names);
  };
  if (!files) {
    if (own && keep_unlisted) add_own();
    return false;
  }
  const std::filesystem::path own_file =
      own && own_path ? std::filesystem::path(*own_path) : std::filesystem::path();
  const std::string own_name = own_file.filename().native();
  // Without `own` this starts true, which keeps `add_own` from dereferencing null.
  bool own_seen = !own;
  for (const std::string& file_name : *files) {
    // The first listed name not below the own name marks its place: "b.orvel" goes in before
    // "c.orvel", saved or not.
    if (!own_seen && own_name <= file_name) {
      own_seen = true;
      if (keep_unlisted || own_file == *dir / file_name) add_own();
    }
    if (own && own_file == *dir / file_name) continue;
    std::string file_uri = sibling_uri(uri, uri_segment(file_name));
    std::optional<std::string> text = server.read_text_at(file_uri, *dir / file_name);
    if (!text) continue;
    // Noted before parsing, so one file can be both out of step and broken.
    if (server.out_of_step(file_uri)) out.out_of_step.push_back(file_uri);
    std::optional<parser::ast::Module> tree = parse_module(*text);
    if (!tree) {
      out.broken.push_back(file_name);
      continue;
    }
    // A deque's push_back leaves earlier elements where they are, so the views and pointers
    // already handed out hold.
    out.texts.push_back(std::move(*text));
    out.trees.push_back(std::move(*tree));
    out.files.emplace_back(std::move(file_uri), project::module_name_from_path(file_name),
                           out.texts.back(), &out.trees.back());
  }
  // The own name sorts after every listed one, or nothing was listed.
  if (!own_seen && keep_unlisted) add_own();
  return true;
}

}  // namespace lsp
