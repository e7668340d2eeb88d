#include "project/project.h"

#include <utility>

#include "lexer/lexer.h"
#include "lib/source_file.h"
#include "parser/parser.h"
#include "support/overloaded.h"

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

}  // namespace

const LoadedModule& Project::entry() const {
  if (modules.empty()) support::invariant_failure("a project without modules has no entry");
  return modules.back();
}

std::string ProjectError::display() const {
  return std::visit(
      support::overloaded{
          [](const MissingModule& e) {
            std::string text =
                "cannot find module " + backticked(e.name) + " (expected " +
                backticked(e.file.empty() ? module_file_name(e.name) : e.file) + ")";
            if (e.imported_by) text += ", imported by " + backticked(*e.imported_by);
            return text;
          },
          [](const InModule& e) {
            return "in module " + backticked(e.module) + ": " + e.error.display();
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
    auto tokens = lexer::lex(*source);
    if (!tokens)
      return ProjectError(ProjectError::InModule{module_name, orvel::CompileError(tokens.error())});
    auto module = parser::parse(std::move(tokens).value());
    if (!module)
      return ProjectError(ProjectError::InModule{module_name, orvel::CompileError(module.error())});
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

std::optional<std::filesystem::path> module_source_path(const std::filesystem::path& entry_path,
                                                       std::string_view name) {
  if (module_name_from_path(entry_path) == name) return entry_path;
  return module_file_path(project_dir(entry_path), name);
}

std::string module_source_name(const std::filesystem::path& entry_path, std::string_view name) {
  if (module_name_from_path(entry_path) == name)
    if (auto file = path_file_name(entry_path.native())) return lossy_utf8(*file);
  return module_file_name(name);
}

support::Result<Project, ProjectError> build_from_path(const std::filesystem::path& entry_path) {
  std::optional<std::string> entry = module_name_from_path(entry_path);
  if (!entry)
    return support::err(ProjectError(
        ProjectError::MissingModule{lossy_utf8(entry_path.native()), std::nullopt, {}}));
  const std::filesystem::path dir = project_dir(entry_path);
  auto built = build(*entry, [&](const std::string& name) -> std::optional<std::string> {
    std::optional<std::filesystem::path> file =
        name == *entry ? std::optional<std::filesystem::path>(entry_path)
                       : module_file_path(dir, name);
    if (!file) return std::nullopt;
    auto text = orvel::read_source_file(file->native());
    if (!text) return std::nullopt;
    return std::move(text).value();
  });
  // The entry was looked for under its own file name.
  if (!built)
    if (auto* missing = std::get_if<ProjectError::MissingModule>(&built.error()))
      if (missing->name == *entry && !missing->imported_by)
        missing->file = module_source_name(entry_path, *entry);
  return built;
}

}  // namespace project
