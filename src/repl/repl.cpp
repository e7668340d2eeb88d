#include "repl/repl.h"

#include <unistd.h>

#include <iostream>
#include <string_view>
#include <utility>

#include "lib/python_probe.h"
#include "repl/child_process.h"
#include "repl/interrupt.h"
#include "repl/text.h"

namespace repl {

namespace {

constexpr std::string_view kHelp =
    "Commands:\n"
    "  :type <expr>   show an expression's inferred type (no evaluation)\n"
    "  :{ … :}        enter a multi-line block (e.g. mutually-recursive defs)\n"
    "  :reset         forget all definitions entered this session\n"
    "  :help          show this help\n"
    "  :quit          exit (or Ctrl-D)\n"
    "Enter a `let`/`type`/`extern` definition to remember it, or an\n"
    "expression to evaluate it.\n";

void prompt(std::ostream& out, std::string_view text) {
  out << text;
  out.flush();
}

// The lines after ":{" up to a line ":}" (not included) or the end of input;
// a read error ends the block quietly, like the end of input. Ctrl-C drops
// the whole block (none), and so does an output that has failed. A line that
// is not valid UTF-8 spoils the block: the rest of it is still read, so that
// its lines are not taken for entries, and `bad` is set.
std::optional<std::string> read_block(LineReader& input, std::ostream& out,
                                      std::optional<IoError>& bad) {
  std::string block;
  for (;;) {
    prompt(out, "...... ");
    if (!out) return std::nullopt;
    auto line = input.read_line();
    if (!line && line.error().kind == IoError::Kind::Interrupted) return std::nullopt;
    if (!line && line.error().kind == IoError::Kind::InvalidData) {
      if (!bad) bad = line.error();
      continue;
    }
    if (!line || !*line) break;
    if (trim(**line) == ":}") break;
    block += **line;
  }
  return block;
}

enum class Next { Continue, Quit };

Next run_command_line(Session& session, std::string_view line, std::ostream& out) {
  const auto [word, rest] = split_at_white_space(line.substr(1));
  const std::string_view argument = trim(rest);
  if (word.empty()) return Next::Continue;
  if (word == "q" || word == "quit" || word == "exit") return Next::Quit;
  if (word == "h" || word == "?" || word == "help") {
    out << kHelp;
  } else if (word == "t" || word == "type") {
    session.type_query(argument);
  } else if (word == "reset") {
    session.reset();
  } else {
    out << "unknown command `:" << word << "` — :help for the list\n";
  }
  return Next::Continue;
}

}  // namespace

std::optional<std::string> probe_python() {
  std::optional<orvel::PythonProbe> probe = orvel::probe_python();
  if (!probe) return std::nullopt;
  return std::move(probe->command);
}

void run_loop(Session& session, LineReader& input, std::ostream& out, std::ostream& err) {
  for (;;) {
    // A Ctrl-C counts from the prompt on: one that came while the last entry
    // ran has been dealt with.
    clear_interrupts();
    prompt(out, "orvel> ");
    // Output that nobody reads any more (a closed pipe) ends the loop, as
    // the end of input does.
    if (!out || session.output_lost()) return;
    auto line = input.read_line();
    if (!line && line.error().kind == IoError::Kind::Interrupted) {
      // Ctrl-C at the prompt clears the line.
      out << "\n";
      continue;
    }
    if (!line && line.error().kind == IoError::Kind::InvalidData) {
      // One bad line costs that entry only.
      err << "input error: " << line.error().text << "\n";
      err.flush();
      continue;
    }
    if (!line) {
      err << "input error: " << line.error().text << "\n";
      return;
    }
    if (!*line) {
      out << "\n";
      out.flush();
      return;
    }
    const std::string_view trimmed = trim(**line);
    if (trimmed.empty()) continue;
    if (trimmed == ":{") {
      std::optional<IoError> bad;
      const std::optional<std::string> block = read_block(input, out, bad);
      if (!block) {
        out << "\n";
      } else if (bad) {
        err << "input error: " << bad->text << "\n";
        err.flush();
      } else if (!is_blank(*block)) {
        session.eval_entry(*block);
      }
      continue;
    }
    if (trimmed.front() != ':') {
      session.eval_entry(trimmed);
      continue;
    }
    if (run_command_line(session, trimmed, out) == Next::Quit) return;
  }
}

int run() {
  const std::optional<orvel::PythonProbe> python = orvel::probe_python();
  if (!python) {
    std::cerr << "no Python interpreter found on PATH (tried `python`, `python3`)\n";
    return 1;
  }
  // The worker's interpreter must accept the text: 3.11 gets its own target.
  const auto py311 = orvel::python_target(python->version);
  if (!py311) {
    std::cerr << py311.error() << "\n";
    return 1;
  }
  std::cout << "Orvel REPL — :help for commands, :quit to exit.\n";
  install_interrupt_handler();
  install_termination_handler();
  Session session(python->command, std::cout, std::cerr, session_compiler(py311.value(), session_folder()));
  LineReader input(STDIN_FILENO);
  run_loop(session, input, std::cout, std::cerr);
  std::cout.flush();
  return 0;
}

int run_command(const std::vector<std::string>&) { return run(); }

}  // namespace repl
