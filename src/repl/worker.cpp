#include "repl/worker.h"

#include <utility>

#include "repl/frame.h"

namespace repl {

const std::string_view WORKER_SCRIPT =
    "\n"
    "import io, sys, traceback\n"
    "ns = {}\n"
    "inp = sys.stdin.buffer\n"
    "out = sys.stdout.buffer\n"
    "while True:\n"
    "    header = inp.read(8)\n"
    "    if len(header) < 8:\n"
    "        break\n"
    "    code = inp.read(int(header)).decode('utf-8')\n"
    "    buf = io.StringIO()\n"
    "    saved = sys.stdout, sys.stderr\n"
    "    sys.stdout = sys.stderr = buf\n"
    "    try:\n"
    "        exec(code, ns)\n"
    "    except BaseException:\n"
    "        traceback.print_exc()\n"
    "    finally:\n"
    "        sys.stdout, sys.stderr = saved\n"
    "    payload = buf.getvalue().encode('utf-8')\n"
    "    out.write(b'%08d' % len(payload))\n"
    "    out.write(payload)\n"
    "    out.flush()\n";

support::Result<Worker, IoError> Worker::start(const std::string& python) {
  auto child = PipedChild::spawn({python, "-c", std::string(WORKER_SCRIPT)});
  if (!child) return support::err(std::move(child).error());
  return Worker(std::move(child).value());
}

support::Result<std::string, IoError> Worker::exchange(std::string_view code) {
  auto request = encode_frame(code);
  if (!request) return support::err(std::move(request).error());
  if (auto failed = write_all(child_.stdin_fd(), *request)) return support::err(std::move(*failed));
  auto reply = read_frame(child_.stdout_fd(), EofAtStart::Error, "bad response header");
  if (!reply) return support::err(std::move(reply).error());
  return std::move(**reply);
}

}  // namespace repl
