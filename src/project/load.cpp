#include "project/project.h"

#include <system_error>
#include <utility>

#include "lib/parse.h"
#include "lib/source_file.h"
#include "support/overloaded.h"
#include "types/builtins/members.h"

namespace project {

namespace {

std::string backticked(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '`';
  out += text;
  out += '`';
  return out;
}

// What `orvel::read_source_file` says of a file that is not valid UTF-8.
constexpr std::string_view kNotUtf8 = "not valid UTF-8";

// The operating system's description of an error reads as a clause of the
// message: "permission denied", not "Permission denied".
std::string as_clause(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      (text.size() == 1 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// A cycle closed by an import of the entry's module name, where that name's
// own file is another file than the entry: the import meant that file, and
// the two cannot both be the module.
std::optional<ProjectError::EntryClash> entry_clash(const std::filesystem::path& entry_path,
                                                    const std::filesystem::path& dir,
                                                    const std::string& entry,
                                                    const ProjectError::Cycle& cycle) {
  const std::vector<std::string>& names = cycle.modules;
  if (names.size() < 2 || names.back() != entry) return std::nullopt;
  std::optional<std::filesystem::path> file = module_file_path(dir, entry);
  std::error_code ec;
  if (!file || !std::filesystem::exists(*file, ec)) return std::nullopt;
  if (std::filesystem::equivalent(*file, entry_path, ec) || ec) return std::nullopt;
  return ProjectError::EntryClash{entry, module_source_name(entry_path, entry),
                                  names[names.size() - 2]};
}

}  // namespace

bool library_module(std::string_view name) {
  for (const types::BuiltinMember& member : types::MEMBER_DOCS) {
    const std::string_view key = member.key;
    if (key.size() > name.size() && key[name.size()] == '.' && key.starts_with(name)) return true;
  }
  return false;
}

const LoadedModule& Project::entry() const {
  if (modules.empty()) support::invariant_failure("a project without modules has no entry");
  return modules.back();
}

std::string ProjectError::display() const {
  return std::visit(
      support::overloaded{
          [](const MissingModule& e) {
            const std::string file =
                backticked(e.file.empty() ? module_file_name(e.name) : e.file);
            std::string text;
            if (e.unreadable.empty())
              text = "cannot find module " + backticked(e.name) + " (expected " + file + ")";
            else if (e.unreadable == kNotUtf8)
              text = "module file " + file + " is not valid UTF-8";
            else
              text = "cannot read module file " + file + ": " + e.unreadable;
            if (e.imported_by) text += ", imported by " + backticked(*e.imported_by);
            return text;
          },
          [](const InModule& e) {
            return "in module " + backticked(e.module) + ": " + e.error.display();
          },
          [](const LibraryName& e) {
            return "module " + backticked(e.name) +
                   " has the name of a built-in module, so " +
                   backticked(module_file_name(e.name)) +
                   " cannot be imported — rename it (imported by " + backticked(e.imported_by) +
                   ")";
          },
          [](const EntryClash& e) {
            return "module " + backticked(e.name) + " names both the entry file " +
                   backticked(e.entry_file) + " and " + backticked(module_file_name(e.name)) +
                   " — rename one of them (imported by " + backticked(e.imported_by) + ")";
          },
          [](const Cycle& e) {
            std::string text = "import cycle: ";
            for (size_t i = 0; i < e.modules.size(); ++i) {
              if (i) text += " -> ";
              text += e.modules[i];
            }
            return text;
          },
      },
      static_cast<const ProjectErrorVariant&>(*this));
}

std::vector<std::string> collect_imports(const std::vector<parser::ast::Item>& items) {
  std::vector<std::string> names;
  for (const parser::ast::Item& item : items)
    if (const auto* import = std::get_if<parser::ast::Item::Import>(&item))
      names.push_back(import->name);
  return names;
}

// The depth-first search keeps its path in explicit frames rather than on
// the call stack, so a long chain of imports cannot exhaust the stack.
support::Result<std::monostate, ProjectError> Builder::visit(
    const std::string& name, const std::optional<std::string>& importer) {
  struct Frame {
    LoadedModule module;
    size_t next_import = 0;
  };
  std::vector<Frame> frames;

  // Starts loading one module: nothing to do when it is loaded already, an
  // error when it cannot be, else a new frame on the path.
  auto enter = [&](const std::string& module_name,
                   const std::optional<std::string>& by) -> std::optional<ProjectError> {
    if (auto it = states.find(module_name); it != states.end()) {
      if (it->second == Visit::Done) return std::nullopt;
      std::vector<std::string> cycle;
      size_t first = 0;
      while (stack[first] != module_name) ++first;
      cycle.assign(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
      cycle.push_back(module_name);
      return ProjectError(ProjectError::Cycle{std::move(cycle)});
    }
    std::optional<std::string> source = read_source(module_name);
    if (!source) return ProjectError(ProjectError::MissingModule{module_name, by, {}});
    // `List.x` names the library's member wherever the library has one, so
    // the user's module could only ever be half of itself.
    if (by && library_module(module_name))
      return ProjectError(ProjectError::LibraryName{module_name, *by});
    auto module = orvel::parse(*source);
    if (!module)
      return ProjectError(
          ProjectError::InModule{module_name, std::move(module).error(), std::move(*source)});
    std::vector<std::string> imports = collect_imports(module.value().items);
    states[module_name] = Visit::InProgress;
    stack.push_back(module_name);
    frames.push_back(Frame{LoadedModule{module_name, std::move(*source),
                                        std::move(module).value(), std::move(imports)}});
    return std::nullopt;
  };

  if (auto error = enter(name, importer)) return support::err(std::move(*error));
  while (!frames.empty()) {
    Frame& top = frames.back();
    if (top.next_import < top.module.imports.size()) {
      // `enter` may grow `frames`, so the names are copied out of `top` first.
      const std::string child = top.module.imports[top.next_import++];
      const std::string parent = top.module.name;
      if (auto error = enter(child, parent)) return support::err(std::move(*error));
      continue;
    }
    stack.pop_back();
    states[top.module.name] = Visit::Done;
    order.push_back(top.module.name);
    std::string done = top.module.name;
    loaded.insert_or_assign(std::move(done), std::move(top.module));
    frames.pop_back();
  }
  return std::monostate{};
}

support::Result<Project, ProjectError> build(const std::string& entry, SourceReader read_source) {
  Builder builder;
  builder.read_source = std::move(read_source);
  auto visited = builder.visit(entry, std::nullopt);
  if (!visited) return support::err(std::move(visited).error());
  Project project;
  project.modules.reserve(builder.order.size());
  for (const std::string& name : builder.order) {
    auto node = builder.loaded.extract(name);
    project.modules.push_back(std::move(node.mapped()));
  }
  return project;
}

std::filesystem::path module_dir(const std::filesystem::path& entry_path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(entry_path, ec)) {
    const std::filesystem::path target = std::filesystem::canonical(entry_path, ec);
    // A link to no file, or to something that is not one (a pipe behind
    // /dev/stdin), has no directory of its own: the link's is used.
    if (!ec && std::filesystem::is_regular_file(target, ec)) return project_dir(target);
  }
  return project_dir(entry_path);
}

std::vector<std::filesystem::path> source_paths(const std::filesystem::path& entry_path,
                                                const Project& project) {
  std::vector<std::filesystem::path> paths;
  paths.reserve(project.modules.size());
  const std::filesystem::path dir = module_dir(entry_path);
  for (const LoadedModule& module : project.modules) {
    if (module_name_from_path(entry_path) == module.name) {
      paths.push_back(entry_path);
    } else if (auto file = module_file_path(dir, module.name)) {
      paths.push_back(std::move(*file));
    }
  }
  return paths;
}

std::string module_source_name(const std::filesystem::path& entry_path, std::string_view name) {
  if (module_name_from_path(entry_path) == name)
    if (auto file = path_file_name(entry_path.native())) return lossy_utf8(*file);
  return module_file_name(name);
}

std::string unreadable_reason(const std::filesystem::path& file, const std::string& read_error) {
  // A file that is there but cannot be read is reported as such, not as
  // missing.
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return {};
  return read_error == kNotUtf8 ? read_error : as_clause(read_error);
}

support::Result<Project, ProjectError> build_from_path(const std::filesystem::path& entry_path,
                                                       std::optional<std::string> entry_source) {
  std::optional<std::string> entry = module_name_from_path(entry_path);
  if (!entry)
    return support::err(ProjectError(
        ProjectError::MissingModule{lossy_utf8(entry_path.native()), std::nullopt, {}}));
  const std::filesystem::path dir = module_dir(entry_path);
  // Why the last module file that exists could not be read, by module name.
  std::unordered_map<std::string, std::string> unreadable;
  auto built = build(*entry, [&](const std::string& name) -> std::optional<std::string> {
    if (name == *entry && entry_source) {
      std::optional<std::string> text = std::move(entry_source);
      entry_source.reset();
      return text;
    }
    std::optional<std::filesystem::path> file =
        name == *entry ? std::optional<std::filesystem::path>(entry_path)
                       : module_file_path(dir, name);
    if (!file) return std::nullopt;
    auto text = orvel::read_source_file(file->native());
    if (text) return std::move(text).value();
    if (std::string why = unreadable_reason(*file, text.error()); !why.empty())
      unreadable[name] = std::move(why);
    return std::nullopt;
  });
  if (!built)
    if (auto* cycle = std::get_if<ProjectError::Cycle>(&built.error()))
      if (auto clash = entry_clash(entry_path, dir, *entry, *cycle))
        return support::err(ProjectError(std::move(*clash)));
  if (!built)
    if (auto* missing = std::get_if<ProjectError::MissingModule>(&built.error())) {
      // The entry was looked for under its own file name.
      if (missing->name == *entry && !missing->imported_by)
        missing->file = module_source_name(entry_path, *entry);
      if (auto why = unreadable.find(missing->name); why != unreadable.end())
        missing->unreadable = why->second;
    }
  return built;
}

}  // namespace project
