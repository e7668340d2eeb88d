#include "repl/worker.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "repl/frame.h"
#include "repl/interrupt.h"

namespace repl {

const std::string_view WORKER_SCRIPT =
    "\n"
    "import io, os, re, select, signal, sys, traceback\n"
    "ns = {}\n"
    "top = sys._getframe()\n"
    "inp = open(3, 'rb')\n"
    "out = open(4, 'wb')\n"
    "state = {'request': False, 'running': False, 'pending': False}\n"
    "def interrupted(signum, frame):\n"
    "    if state['running']:\n"
    "        raise KeyboardInterrupt\n"
    "    if state['request'] or select.select([3], [], [], 0)[0]:\n"
    "        state['pending'] = True\n"
    "signal.signal(signal.SIGINT, interrupted)\n"
    "hidden = re.compile(r'\\b_ov_(\\w+?)_([2-9]|[1-9][0-9]+)_*\\b')\n"
    "class LineInput(io.RawIOBase):\n"
    "    def readable(self):\n"
    "        return True\n"
    "    def readinto(self, b):\n"
    "        data = os.read(0, 1)\n"
    "        b[:len(data)] = data\n"
    "        return len(data)\n"
    "if not os.isatty(0):\n"
    "    sys.stdin = io.TextIOWrapper(io.BufferedReader(LineInput(), 1), encoding='utf-8', "
    "errors='replace')\n"
    "sys.stdout.reconfigure(encoding='utf-8', errors='backslashreplace', line_buffering=True)\n"
    "own = {interrupted.__code__, LineInput.readinto.__code__}\n"
    "def program_frames(tb):\n"
    "    kept = []\n"
    "    while tb is not None:\n"
    "        code = tb.tb_frame.f_code\n"
    "        ours = code in own or code.co_filename == '<session>'\n"
    "        if tb.tb_frame is not top and not ours:\n"
    "            kept.append(tb)\n"
    "        tb = tb.tb_next\n"
    "    for tb, after in zip(kept, kept[1:] + [None]):\n"
    "        tb.tb_next = after\n"
    "    return kept[0] if kept else None\n"
    "def shown(error):\n"
    "    seen = set()\n"
    "    chained = error\n"
    "    while chained is not None and id(chained) not in seen:\n"
    "        seen.add(id(chained))\n"
    "        chained.__traceback__ = program_frames(chained.__traceback__)\n"
    "        chained = chained.__cause__ or chained.__context__\n"
    "    return ''.join(traceback.format_exception(error))\n"
    "def frame(data):\n"
    "    n = len(data)\n"
    "    head = b'%08d' % n if n < 100000000 else b'@%07d%d' % (len(str(n)), n)\n"
    "    return head + data\n"
    "signal.pthread_sigmask(signal.SIG_UNBLOCK, [signal.SIGINT])\n"
    "out.write(frame(b'ready'))\n"
    "out.flush()\n"
    "while True:\n"
    "    head = inp.read(8)\n"
    "    if len(head) < 8:\n"
    "        break\n"
    "    state['request'] = True\n"
    "    if head[:1] == b'@':\n"
    "        head = inp.read(int(head[1:]))\n"
    "    size = int(head)\n"
    "    data = inp.read(size)\n"
    "    if len(data) < size:\n"
    "        break\n"
    "    status = b'ok'\n"
    "    saved = sys.stderr\n"
    "    sys.stderr = sys.stdout\n"
    "    try:\n"
    "        try:\n"
    "            state['running'] = True\n"
    "            if state['pending']:\n"
    "                raise KeyboardInterrupt\n"
    "            exec(data.decode('utf-8'), ns)\n"
    "        finally:\n"
    "            state['running'] = False\n"
    "    except BaseException as error:\n"
    "        status = b'error'\n"
    "        print(hidden.sub(r'\\1', shown(error)), end='')\n"
    "    finally:\n"
    "        sys.stderr = saved\n"
    "    try:\n"
    "        sys.stdout.flush()\n"
    "    except BaseException:\n"
    "        pass\n"
    "    state['request'] = state['pending'] = False\n"
    "    out.write(frame(status))\n"
    "    out.flush()\n";

support::Result<Worker, IoError> Worker::start(const std::string& python) {
  // -P: the directory the loop was started in does not come first on the
  // module path, so a user's `json.py` or `signal.py` there hides nothing
  // that the worker or the compiled code imports.
  // A session raises Python's recursion limit; on 3.11 the C frames of deep
  // recursion come out of the main thread's stack, so the worker starts with
  // room for them (the limit is inherited, and restored here at once).
  rlimit stack{};
  const bool got = ::getrlimit(RLIMIT_STACK, &stack) == 0;
  if (got) {
    rlimit raised = stack;
    raised.rlim_cur = std::min<rlim_t>(stack.rlim_max, rlim_t{1} << 30);
    if (raised.rlim_cur > stack.rlim_cur) ::setrlimit(RLIMIT_STACK, &raised);
  }
  auto child = PipedChild::spawn({python, "-P", "-c", std::string(WORKER_SCRIPT)});
  if (got) ::setrlimit(RLIMIT_STACK, &stack);
  if (!child) return support::err(std::move(child).error());
  // The worker says when it is ready: until then it holds back SIGINT, and a
  // Ctrl-C meanwhile must not reach the request that follows.
  Worker worker(std::move(child).value());
  auto ready = read_frame(worker.child_.reply_fd(), EofAtStart::Error, "bad response header");
  if (!ready) return support::err(std::move(ready).error());
  if (**ready != "ready") {
    return support::err(IoError{IoError::Kind::InvalidData, "bad response header"});
  }
  return worker;
}

bool Worker::relay(std::ostream& output) {
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(child_.output_fd(), block, sizeof block);
    if (n > 0) {
      output.write(block, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    output.flush();
    // Nothing more for now, or the pipe is closed.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

IoError Worker::output_closed() {
  return IoError{IoError::Kind::OutputClosed, "the output is closed"};
}

support::Result<bool, IoError> Worker::exchange(std::string_view code, std::ostream& output) {
  if (auto failed = write_all(child_.request_fd(), encode_long_frame(code))) {
    return support::err(std::move(*failed));
  }
  // A Ctrl-C that came after the loop last looked, and before the worker was
  // inside this request, would be lost on the worker: pass it on.
  if (interrupt_requested()) {
    take_forward_request();
    ::kill(child_.pid(), SIGINT);
  }
  for (;;) {
    if (take_forward_request()) ::kill(child_.pid(), SIGINT);
    pollfd fds[2] = {{child_.reply_fd(), POLLIN, 0}, {child_.output_fd(), POLLIN, 0}};
    const int ready = ::poll(fds, output_open_ ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return support::err(IoError::from_errno(errno));
    }
    if (output_open_ && fds[1].revents != 0) output_open_ = relay(output);
    if (!output) return support::err(output_closed());
    if (fds[0].revents != 0) break;
  }
  auto reply = read_frame(child_.reply_fd(), EofAtStart::Error, "bad response header", true);
  // The worker flushed its output before replying, so all of it is in the
  // pipe by now.
  if (output_open_) output_open_ = relay(output);
  if (!reply) return support::err(std::move(reply).error());
  if (!output) return support::err(output_closed());
  return **reply == "ok";
}

}  // namespace repl
