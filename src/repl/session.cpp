#include "repl/session.h"

#include <utility>

#include "lib/analysis.h"
#include "lib/parse.h"
#include "repl/chunks.h"
#include "repl/frame.h"
#include "repl/text.h"

namespace repl {

Session::Session(std::string python, std::ostream& out, std::ostream& err, CompileFn compile)
    : python_(std::move(python)), out_(out), err_(err), compile_(std::move(compile)) {}

std::optional<pid_t> Session::worker_pid() const {
  if (!worker_) return std::nullopt;
  return worker_->pid();
}

void Session::eval_entry(std::string_view entry) {
  auto parsed = orvel::parse(entry);
  if (!parsed) {
    print_compile_error(entry, parsed.error());
    return;
  }
  const bool expression = is_expression_entry(*parsed);
  const size_t entry_items = parsed->items.size();

  std::string source = join_source(defs_, entry);
  const orvel::Analysis analysis = orvel::analyze(source);
  if (!analysis.errors.empty()) {
    render_errors(source, analysis.errors);
    return;
  }

  if (expression) {
    const std::string program =
        trailing_expression_is_unit(analysis) ? source : print_program(defs_, entry);
    auto python = compile_(program);
    if (!python) {
      print_compile_error(program, python.error());
      return;
    }
    const std::vector<std::string> chunks = chunk_python(*python);
    const ProgramRun run = run_program(chunks);
    print_output(run.output);
    if (run.complete) {
      for (const std::string& chunk : chunks) {
        if (is_reusable_chunk(chunk)) executed_.insert(chunk);
      }
    }
    return;
  }

  // The types are shown before the program runs, and even when it fails to
  // compile.
  out_ << type_lines(analysis, entry_items);
  out_.flush();
  auto python = compile_(source);
  if (!python) {
    print_compile_error(source, python.error());
    return;
  }
  const std::vector<std::string> chunks = chunk_python(*python);
  const ProgramRun run = run_program(chunks);
  print_output(run.output);
  if (run.complete) executed_.insert(chunks.begin(), chunks.end());
  defs_ = std::move(source);
}

void Session::type_query(std::string_view argument) {
  if (argument.empty()) {
    out_ << "usage: :type <expression>\n";
    return;
  }
  const std::string source = join_source(defs_, argument);
  const orvel::Analysis analysis = orvel::analyze(source);
  if (!analysis.errors.empty()) {
    render_errors(source, analysis.errors);
    return;
  }
  if (std::optional<std::string> ty = trailing_expression_type(analysis)) {
    out_ << argument << " : " << *ty << "\n";
  } else {
    out_ << "(could not determine a type — is `" << argument << "` an expression?)\n";
  }
}

void Session::reset() {
  defs_.clear();
  drop_worker();
  out_ << "(session reset)\n";
}

ProgramRun Session::run_program(const std::vector<std::string>& chunks) {
  const std::string blob = blob_of_new(chunks, executed_);
  if (blob.empty()) return {"", true};
  if (blob.size() > kMaxFramePayload) {
    err_ << "cannot run this entry: its " << blob.size()
         << " bytes of Python are more than one worker request can carry\n";
    return {"", false};
  }

  const bool had_worker = worker_.has_value();
  auto reply = try_exec(blob);
  if (reply) return {std::move(reply).value(), true};
  if (!had_worker) {
    err_ << "cannot start python worker: " << reply.error().text << "\n";
    return {"", false};
  }

  // The worker died since the last request (or this one ended it): replay the
  // definitions into a new one, then retry what this entry adds.
  err_ << "python worker error: " << reply.error().text << "\n";
  executed_.clear();
  std::string output;
  if (!is_blank(defs_)) {
    err_ << "(python worker restarted — definitions re-executed to rebuild state)\n";
    auto replay = compile_(defs_);
    if (!replay) return {"", false};
    const std::vector<std::string> def_chunks = chunk_python(*replay);
    auto replayed = try_exec(blob_of_new(def_chunks, executed_));
    if (!replayed) {
      err_ << "cannot restart python worker: " << replayed.error().text << "\n";
      return {"", false};
    }
    output += *replayed;
    executed_.insert(def_chunks.begin(), def_chunks.end());
  }
  const std::string rest = blob_of_new(chunks, executed_);
  if (!rest.empty()) {
    auto retried = try_exec(rest);
    if (!retried) {
      err_ << "python worker failed again: " << retried.error().text << "\n";
      return {std::move(output), false};
    }
    output += *retried;
  }
  return {std::move(output), true};
}

support::Result<std::string, IoError> Session::try_exec(std::string_view code) {
  // A request that cannot be framed is refused before the worker sees it, so
  // the worker stays usable.
  if (code.size() > kMaxFramePayload) {
    auto framed = encode_frame(code);
    return support::err(std::move(framed).error());
  }
  if (!worker_) {
    auto started = Worker::start(python_);
    if (!started) return support::err(std::move(started).error());
    worker_.emplace(std::move(started).value());
  }
  auto reply = worker_->exchange(code);
  if (!reply) drop_worker();
  return reply;
}

void Session::render_errors(std::string_view source, const std::vector<types::TypeError>& errors) {
  err_ << render_type_errors(source, errors);
  err_.flush();
}

void Session::print_compile_error(std::string_view source, const orvel::CompileError& error) {
  err_ << render_compile_error(source, error) << "\n";
  err_.flush();
}

void Session::print_output(const std::string& output) {
  out_ << output;
  out_.flush();
}

void Session::drop_worker() {
  worker_.reset();
  executed_.clear();
}

}  // namespace repl
