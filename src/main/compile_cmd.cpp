/*
 * Turns the command-line words into a source path, an optional output path and a target version,
 * compiles the source and delivers the Python. A project's modules go through `write_project`; a
 * single module is one text that `compile_file` prints or writes itself. On either path, an output
 * that would replace one of the program's sources is refused before anything is written. Notes,
 * errors and the closing "wrote" line go to standard error, so standard output holds Python alone.
 */
#include "main/compile_cmd.h"

#include <cstdio>
#include <filesystem>

#include "lib/file_io.h"
#include "lib/source_file.h"
#include "lib/source_guard.h"
#include "main/arguments.h"
#include "main/output.h"
#include "project/program.h"

namespace cli {

namespace {

void print_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// A project's modules: on standard output, each under a header; or into the
// directory `out`.
int write_project(const std::vector<project::OutputFile>& files,
                  const std::optional<std::string>& out, const orvel::SourceGuard& guard) {
  // The header is a comment to Python, and nothing here touches a file, so the guard is not asked.
  if (!out) {
    for (const project::OutputFile& file : files) {
      print_out("# ==== " + file.name + " ====\n");
      print_out(file.text);
      print_out("\n");
    }
    return 0;
  }
  // Nothing is written when any file would replace a source.
  std::vector<std::string> targets{*out};
  // The list already starts with `out` itself, so an `-o` that names a source file is refused too,
  // before any directory is created.
  for (const project::OutputFile& file : files)
    targets.push_back((std::filesystem::path(*out) / file.name).string());
  for (const std::string& target : targets)
    if (std::optional<std::string> source = guard.overwrites(target)) {
      print_error(orvel::overwrite_refusal(target, *source));
      return 1;
    }
  if (auto made = orvel::create_directories(*out); !made) {
    print_error("cannot create " + *out + ": " + made.error());
    return 1;
  }
  // The first failed write ends the command with status 1; modules written before it stay in
  // place.
  for (const project::OutputFile& file : files) {
    const std::string target = (std::filesystem::path(*out) / file.name).string();
    if (auto written = orvel::replace_file(target, file.text); !written) {
      print_error("cannot write " + target + ": " + written.error());
      return 1;
    }
  }
  print_err("wrote " + std::to_string(files.size()) + " files to " + *out + "\n");
  return 0;
}

}  // namespace

support::Result<CompileArgs, std::string> parse_compile_args(const std::vector<std::string>& args) {
  CompileArgs parsed;
  bool have_file = false;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Testing `options_end` first makes whatever follows `--` a file name: `-- -x.orvel` compiles
    // `-x.orvel`, and a second `--` would itself be the file.
    if (options_end || !is_option(arg)) {
      if (have_file) return support::err("unexpected argument `" + arg + "`");
      parsed.file = arg;
      have_file = true;
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 == args.size()) return support::err(std::string("`-o` needs a path"));
      // The next argument is taken whatever it looks like, so `-o --target` names a path
      // `--target`. When an option is repeated, the last value wins.
      parsed.out = args[++i];
    } else if (arg == "--target") {
      if (i + 1 == args.size())
        return support::err(std::string("`--target` needs a version (3.11 or 3.12)"));
      const std::string& version = args[++i];
      if (version == "3.11") {
        parsed.py311 = true;
      } else if (version == "3.12") {
        // Assigned although false is the default: `--target 3.11 --target 3.12` has to end at
        // 3.12.
        parsed.py311 = false;
      } else {
        return support::err("`--target` must be 3.11 or 3.12, got `" + version + "`");
      }
    } else {
      return support::err(not_an_option(arg, "compile"));
    }
  }
  if (!have_file) return support::err(std::string("`compile` needs a file path"));
  return parsed;
}

int compile_file(const std::string& path, const std::optional<std::string>& out, bool py311) {
  auto text = orvel::read_source_file(path);
  if (!text) {
    print_error("cannot read " + path + ": " + text.error());
    return 1;
  }
  auto program = orvel::compile_program(path, text.value(), py311, "main.py");
  if (!program) {
    print_err(program.error().render());
    return 1;
  }
  print_notes(program->warnings);
  orvel::SourceGuard guard;
  // The guard must know every source before the first `overwrites` call, in `write_project` as
  // well as below.
  for (const std::filesystem::path& source : program->sources) guard.add(source);
  if (program->project) return write_project(program->files, out, guard);
  // A program that is not a project must hold at least one file here, as `front()` on an empty
  // vector is undefined.
  const std::string& python = program->files.front().text;
  if (!out) {
    print_out(python);
    return 0;
  }
  if (std::optional<std::string> source = guard.overwrites(*out)) {
    print_error(orvel::overwrite_refusal(*out, *source));
    return 1;
  }
  if (auto written = orvel::replace_file(*out, python); !written) {
    print_error("cannot write " + *out + ": " + written.error());
    return 1;
  }
  print_err("wrote " + *out + "\n");
  return 0;
}

int compile_command(const std::vector<std::string>& args) {
  auto parsed = parse_compile_args(std::vector<std::string>(args.begin() + 1, args.end()));
  if (!parsed) {
    print_error(parsed.error());
    return 1;
  }
  return compile_file(parsed->file, parsed->out, parsed->py311);
}

}  // namespace cli
