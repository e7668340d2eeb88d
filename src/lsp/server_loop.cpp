// The server loop: header lines up to a blank line, a body of exactly the
// announced length, and every reply written and flushed before the loop
// waits for more input. A frame that does not hold JSON (a wrong length, a
// stray line) is skipped and the loop looks for the next "Content-Length:"
// header, so one bad frame costs at most the message behind it. A thread
// of its own takes the input off the pipe as it arrives, so that a client's
// writes never wait for a check. Every message already waiting is read
// before any is handled, so that a burst of edits is analysed once, at its
// last text; and while the diagnostics at the end of a batch are being
// worked out, a change that arrives meanwhile stops the analysis of the
// text it replaces.

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "lsp/lsp.h"
#include "lsp/request.h"
#include "lsp/server.h"
#include "project/naming.h"
#include "support/unicode_tables.h"
#include "support/unicode_utf8.h"

namespace lsp {

namespace {

using Status = support::Result<std::monostate, std::string>;
using Served = support::Result<int, std::string>;

constexpr std::string_view kLengthHeader = "Content-Length:";

std::string os_error(int code) { return std::strerror(code); }

// Whether the bytes are all valid UTF-8, checked a word at a time while they
// are ASCII: a message that is needs no repaired copy before it is read.
bool valid_utf8(std::string_view bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t i = 0;
  while (i < bytes.size()) {
    if (i + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
    }
    support::unicode::Decoded d = support::unicode::decode_utf8(bytes, i);
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

// The JSON of a frame body; invalid UTF-8 in it reads as U+FFFD.
support::Result<Json, std::string> parse_body(std::string_view bytes) {
  if (valid_utf8(bytes)) return json::parse(bytes);
  return json::parse(project::lossy_utf8(bytes));
}

// The error reply to a request whose body is nested too deep to be read.
Json too_deep(Json id, const std::string& why) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", std::move(id)},
                    {"error", json::obj({{"code", request::number(-32600)},
                                         {"message", json::str(why)}})}});
}

// The object that bytes before a "Content-Length:" header hold, when they
// hold one whole (blanks after it aside).
std::optional<Json> json_before(std::string_view before) {
  while (!before.empty() && (before.back() == ' ' || before.back() == '\t' ||
                             before.back() == '\r' || before.back() == '\n'))
    before.remove_suffix(1);
  if (before.empty() || before.back() != '}') return std::nullopt;
  auto parsed = parse_body(before);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// The error reply to a body that is not JSON.
Json parse_error(const std::string& why) {
  return json::obj({{"jsonrpc", json::str("2.0")},
                    {"id", Json(Json::Null{})},
                    {"error", json::obj({{"code", request::number(-32700)},
                                         {"message", json::str("parse error: " + why)}})}});
}

// Whether a body that is not JSON still shows a member "id" at its top: a
// key "id" right after the opening brace or a comma. Inside a string the
// quotes of such a key would be escaped.
bool carries_id(std::string_view body) {
  if (json::peek_id(body)) return true;
  for (size_t at = body.find("\"id\""); at != std::string_view::npos;
       at = body.find("\"id\"", at + 1)) {
    size_t before = at;
    while (before > 0 && (body[before - 1] == ' ' || body[before - 1] == '\t' ||
                          body[before - 1] == '\r' || body[before - 1] == '\n'))
      --before;
    if (before == 0 || (body[before - 1] != '{' && body[before - 1] != ',')) continue;
    size_t after = at + 4;
    while (after < body.size() && (body[after] == ' ' || body[after] == '\t' ||
                                   body[after] == '\r' || body[after] == '\n'))
      ++after;
    if (after < body.size() && body[after] == ':') return true;
  }
  return false;
}

Status write_message(std::FILE* out, const Json& message) {
  std::string text;
  message.write(text);
  std::string frame = "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n";
  frame += text;
  if (std::fwrite(frame.data(), 1, frame.size(), out) != frame.size())
    return support::err(os_error(errno));
  if (std::fflush(out) != 0) return support::err(os_error(errno));
  return std::monostate{};
}

// Holds a stream's lock for the life of the loop.
class StreamLock {
 public:
  explicit StreamLock(std::FILE* stream) : stream_(stream) { flockfile(stream_); }
  ~StreamLock() { funlockfile(stream_); }
  StreamLock(const StreamLock&) = delete;
  StreamLock& operator=(const StreamLock&) = delete;

 private:
  std::FILE* stream_;
};

// A "Content-Length:" value: the length, or none with `too_large` set when
// the digits are there but exceed 64 bits.
struct LengthValue {
  std::optional<uint64_t> value;
  bool too_large = false;
};

LengthValue read_length(std::string_view line) {
  if (line.size() < kLengthHeader.size() || line.substr(0, kLengthHeader.size()) != kLengthHeader)
    return {};
  std::string_view value = line.substr(kLengthHeader.size());
  // Trim Unicode white space at both ends; a byte that is not UTF-8 stops the
  // trimming and so spoils the value.
  size_t begin = 0;
  while (begin < value.size()) {
    support::unicode::Decoded d = support::unicode::decode_utf8(value, begin);
    if (!d.valid || !support::unicode::is_white_space(d.cp)) break;
    begin += d.len;
  }
  size_t end = begin;
  size_t last_non_space = begin;
  while (end < value.size()) {
    support::unicode::Decoded d = support::unicode::decode_utf8(value, end);
    end += d.len;
    if (!d.valid || !support::unicode::is_white_space(d.cp)) last_non_space = end;
  }
  value = value.substr(begin, last_non_space - begin);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return {};
  if (!std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  uint64_t n = 0;
  for (char c : value) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return {std::nullopt, true};
    n = n * 10 + digit;
  }
  return {n, false};
}

// Reads the input on a thread of its own into a buffer that the loop takes
// from, so that an editor's writes never wait while a check runs: a burst
// of full texts is taken off the pipe as fast as it is sent. The thread
// touches memory only through the C library (the replacement `operator new`
// serves one thread) and never blocks the loop for longer than a copy.
class InputPump {
 public:
  explicit InputPump(int fd) : fd_(fd) {
    if (::pipe(wake_) != 0) {
      wake_[0] = wake_[1] = -1;
      return;
    }
    started_ = ::pthread_create(&thread_, nullptr, &InputPump::run, this) == 0;
  }
  ~InputPump() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    room_.notify_all();
    if (wake_[1] >= 0) {
      const char byte = 0;
      ssize_t written;
      do {
        written = ::write(wake_[1], &byte, 1);
      } while (written < 0 && errno == EINTR);
    }
    if (started_) ::pthread_join(thread_, nullptr);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    std::free(data_);
  }
  InputPump(const InputPump&) = delete;
  InputPump& operator=(const InputPump&) = delete;

  enum class Took { Bytes, Nothing, End, Failed };

  // Appends what has arrived to `into`, waiting up to `ms` milliseconds
  // (without end when negative) for something to arrive. Bytes come before
  // the end or failure that followed them.
  Took take(std::string& into, int ms, int& error) {
    if (!started_) return read_here(into, ms, error);
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return size_ > 0 || end_ || error_ != 0; };
    if (ms < 0) {
      arrived_.wait(lock, ready);
    } else if (ms > 0) {
      arrived_.wait_for(lock, std::chrono::milliseconds(ms), ready);
    }
    if (size_ > 0) {
      into.append(data_, size_);
      size_ = 0;
      // A burst's buffer is not kept once it is read.
      if (capacity_ > kKeptCapacity) {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
      }
      room_.notify_all();
      return Took::Bytes;
    }
    if (error_ != 0) {
      error = error_;
      return Took::Failed;
    }
    return end_ ? Took::End : Took::Nothing;
  }

  // Whether input arrives within `ms` milliseconds.
  bool readable_within(int ms) {
    if (!started_) return poll_input(fd_, ms);
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return size_ > 0 || end_ || error_ != 0; });
  }

 private:
  static constexpr size_t kChunk = 1 << 16;
  // What may wait unread before the thread stops reading: a client that
  // sends faster than the server reads is held up by the pipe again.
  static constexpr size_t kMaxWaiting = size_t{1} << 28;
  static constexpr size_t kKeptCapacity = size_t{1} << 22;

  static bool poll_input(int fd, int ms) {
    pollfd request{fd, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&request, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  // Without a thread (none could be started): the loop reads for itself.
  Took read_here(std::string& into, int ms, int& error) {
    if (ms >= 0 && !poll_input(fd_, ms)) return Took::Nothing;
    const size_t old = into.size();
    into.resize(old + kChunk);
    ssize_t got;
    do {
      got = ::read(fd_, into.data() + old, kChunk);
    } while (got < 0 && errno == EINTR);
    into.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) {
      error = errno;
      return Took::Failed;
    }
    return got == 0 ? Took::End : Took::Bytes;
  }

  static void* run(void* self) {
    static_cast<InputPump*>(self)->pump();
    return nullptr;
  }

  void pump() {
    char* chunk = static_cast<char*>(std::malloc(kChunk));
    while (chunk) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [this] { return stop_ || size_ < kMaxWaiting; });
        if (stop_) break;
      }
      pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int ready;
      do {
        ready = ::poll(watched, 2, -1);
      } while (ready < 0 && errno == EINTR);
      if (ready < 0) {
        finish(0, errno);
        break;
      }
      if (watched[1].revents != 0) break;
      ssize_t got;
      do {
        got = ::read(fd_, chunk, kChunk);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) {
        finish(got == 0, got < 0 ? errno : 0);
        break;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (!append(chunk, static_cast<size_t>(got))) {
        error_ = ENOMEM;
        arrived_.notify_all();
        break;
      }
      arrived_.notify_all();
    }
    if (!chunk) finish(false, ENOMEM);
    std::free(chunk);
  }

  void finish(bool end, int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = end_ || end;
    if (error != 0) error_ = error;
    arrived_.notify_all();
  }

  bool append(const char* bytes, size_t count) {
    if (size_ + count > capacity_) {
      size_t capacity = std::max(capacity_ * 2, size_ + count);
      char* grown = static_cast<char*>(std::realloc(data_, capacity));
      if (!grown) return false;
      data_ = grown;
      capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes, count);
    size_ += count;
    return true;
  }

  int fd_;
  int wake_[2] = {-1, -1};  // written to stop the thread
  pthread_t thread_{};
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable arrived_;  // bytes, the end or a failure
  std::condition_variable room_;     // the loop took what waited, or the pump stops
  char* data_ = nullptr;             // what arrived and was not taken yet
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool end_ = false;
  int error_ = 0;
  bool stop_ = false;
};

// The framed messages of one input stream, read through a buffer of its own
// so that the loop can ask what is already waiting without blocking.
class FrameReader {
 public:
  explicit FrameReader(int fd) : pump_(fd) {}

  // Refused: a message that could not be read was answered with an error,
  // kept for `take_refusals`.
  enum class Got { Message, Refused, Nothing, End, Failed };

  std::vector<Json> take_refusals() { return std::exchange(refusals_, {}); }

  // The next message that holds JSON. With `wait` false, Nothing when no
  // whole message is at hand without blocking.
  Got next(bool wait, Json& message, std::string& error) {
    if (!ahead_.empty()) {
      message = std::move(ahead_.front());
      ahead_.pop_front();
      if (ahead_.empty()) change_ahead_ = false;
      return Got::Message;
    }
    if (failure_) {
      error = std::move(*failure_);
      failure_.reset();
      return Got::Failed;
    }
    return read_next(wait, error, message);
  }

  // Messages taken but not handled go back in front of the others.
  void put_back(std::vector<Json> messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      const Json* method = it->get("method");
      const std::string* name = method ? method->as_string() : nullptr;
      if (name && *name == "textDocument/didChange") change_ahead_ = true;
      ahead_.push_front(std::move(*it));
    }
  }

  // The first message read ahead, if any, and dropping it once answered.
  const Json* peek_ahead() const { return ahead_.empty() ? nullptr : &ahead_.front(); }
  void drop_ahead() {
    ahead_.pop_front();
    if (ahead_.empty()) change_ahead_ = false;
  }

  // Whether nothing has arrived, not even part of a message.
  bool quiet() {
    change_waiting();
    return ahead_.empty() && !failure_ && !eof_ && !body_ && pos_ >= buffer_.size() &&
           !readable_within(0);
  }

  // Whether a message that has arrived, and waits, changes the text of `uri`.
  bool change_waiting_for(std::string_view uri) {
    change_waiting();
    return std::any_of(ahead_.begin(), ahead_.end(), [&](const Json& message) {
      const Json* method = message.get("method");
      const std::string* name = method ? method->as_string() : nullptr;
      const std::string* about = request::uri(message);
      return name && about && *about == uri &&
             (*name == "textDocument/didChange" || *name == "textDocument/didOpen" ||
              *name == "textDocument/didClose");
    });
  }

  // Reads, without waiting, the whole messages that have arrived, keeping
  // them for `next`; whether one of those changes a document's text.
  bool change_waiting() {
    while (!failure_) {
      Json message;
      std::string error;
      patient_ = false;
      const Got got = read_next(false, error, message);
      patient_ = true;
      if (got == Got::Failed) failure_ = std::move(error);
      if (got == Got::Refused) continue;
      if (got != Got::Message) break;
      const Json* method = message.get("method");
      const std::string* name = method ? method->as_string() : nullptr;
      if (name && *name == "textDocument/didChange") change_ahead_ = true;
      ahead_.push_back(std::move(message));
    }
    if (ahead_.empty()) change_ahead_ = false;
    return change_ahead_;
  }

 private:
  Got read_next(bool wait, std::string& error, Json& message) {
    while (true) {
      if (std::optional<std::pair<size_t, size_t>> frame = take_frame()) {
        auto parsed = parse_body(bytes(*frame));
        if (parsed) {
          message = std::move(parsed).value();
          return Got::Message;
        }
        // A message nested too deep to read is still a request that its
        // sender waits for: refuse it by its id when that can be read.
        const bool deep = parsed.error().rfind(json::kTooDeep, 0) == 0;
        if (deep) {
          if (std::optional<Json> id = json::peek_id(bytes(*frame))) {
            refusals_.push_back(too_deep(std::move(*id), parsed.error()));
            return Got::Refused;
          }
        }
        // A length that fell short leaves the next header inside what was
        // read as this body: look for it there.
        const size_t again = bytes(*frame).find(kLengthHeader, 1);
        if (again != std::string_view::npos) {
          pos_ = frame->first + again;
          // A length too long: the message may end before that header, as
          // when the input stalls inside such a body.
          if (std::optional<Json> whole = json_before(bytes(*frame).substr(0, again))) {
            message = std::move(*whole);
            return Got::Message;
          }
        }
        // A request whose body cannot be read is still waited for: it gets
        // the parse error, which cannot name it.
        if (!deep && carries_id(bytes(*frame))) {
          refusals_.push_back(parse_error(parsed.error()));
          return Got::Refused;
        }
        continue;
      }
      const Fill fill = read_more(wait && !body_, error);
      if (fill == Fill::Bytes) continue;
      if (fill == Fill::Failed) return Got::Failed;
      if (body_ && split_long_body(message)) return Got::Message;
      if (fill == Fill::End) {
        if (!body_) return Got::End;
        error = "the input ended inside a message body";
        return Got::Failed;
      }
      if (!wait) {
        // A frame half received is on its way: give its sender a moment,
        // so that a burst of edits is not cut in two at a full pipe.
        const bool in_flight = body_ || pos_ < buffer_.size();
        if (patient_ && in_flight && readable_within(kInFlightWaitMs)) continue;
        return Got::Nothing;
      }
      // Inside a body nothing more is waiting: now block for it.
      const Fill blocked = read_more(true, error);
      if (blocked == Fill::Failed) return Got::Failed;
      if (blocked == Fill::End && !body_) return Got::End;
      if (blocked == Fill::End) {
        error = "the input ended inside a message body";
        return Got::Failed;
      }
    }
  }

 private:
  enum class Fill { Bytes, Nothing, End, Failed };

  std::string_view bytes(std::pair<size_t, size_t> range) const {
    return std::string_view(buffer_).substr(range.first, range.second - range.first);
  }

  // The byte range of the next whole frame's body in the buffer, consuming
  // its header lines; none until one is complete. Header lines without a
  // usable length, and blank lines between frames, are passed over.
  std::optional<std::pair<size_t, size_t>> take_frame() {
    while (true) {
      if (body_) {
        if (buffer_.size() - body_start_ < *body_) return std::nullopt;
        const size_t end = body_start_ + static_cast<size_t>(*body_);
        body_.reset();
        pos_ = end;
        return std::pair{body_start_, end};
      }
      const size_t newline = buffer_.find('\n', pos_);
      if (newline == std::string::npos) return std::nullopt;
      std::string_view line = std::string_view(buffer_).substr(pos_, newline - pos_);
      pos_ = newline + 1;
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
      if (line.empty()) {
        if (length_) {
          body_ = *length_;
          body_start_ = pos_;
          scanned_ = pos_;
          length_.reset();
        }
        continue;
      }
      // The header may follow the tail of a frame whose length fell short.
      const size_t at = line.find(kLengthHeader);
      if (at != std::string_view::npos) length_ = read_length(line.substr(at)).value;
    }
  }

  // A body announced longer than it is runs into the next frame. When the
  // input stalls inside a body, a "Content-Length:" header in it that follows
  // a whole JSON object marks where the body really ended.
  bool split_long_body(Json& message) {
    const size_t from = std::max(body_start_, scanned_ > kLengthHeader.size()
                                                  ? scanned_ - kLengthHeader.size()
                                                  : size_t{0});
    scanned_ = buffer_.size();
    for (size_t at = buffer_.find(kLengthHeader, from); at != std::string::npos;
         at = buffer_.find(kLengthHeader, at + 1)) {
      std::optional<Json> whole =
          json_before(std::string_view(buffer_).substr(body_start_, at - body_start_));
      if (!whole) continue;
      message = std::move(*whole);
      body_.reset();
      pos_ = at;
      return true;
    }
    return false;
  }

  static constexpr int kInFlightWaitMs = 20;

  // Whether input arrives within `ms` milliseconds.
  bool readable_within(int ms) { return pump_.readable_within(ms); }

  // Appends what has arrived; without `wait`, only what is at hand.
  Fill read_more(bool wait, std::string& error) {
    if (eof_) return Fill::End;
    compact();
    int code = 0;
    switch (pump_.take(buffer_, wait ? -1 : 0, code)) {
      case InputPump::Took::Bytes:
        return Fill::Bytes;
      case InputPump::Took::Nothing:
        return Fill::Nothing;
      case InputPump::Took::End:
        eof_ = true;
        return Fill::End;
      case InputPump::Took::Failed:
        error = os_error(code);
        return Fill::Failed;
    }
    return Fill::Nothing;
  }

  // Drops the bytes already consumed once they are the larger part.
  void compact() {
    const size_t keep = body_ ? body_start_ : pos_;
    if (keep < (1u << 16) || keep < buffer_.size() / 2) return;
    buffer_.erase(0, keep);
    pos_ -= std::min(pos_, keep);
    body_start_ -= std::min(body_start_, keep);
    scanned_ -= std::min(scanned_, keep);
  }

  InputPump pump_;
  std::string buffer_;
  size_t pos_ = 0;                  // the next unread byte
  bool eof_ = false;
  std::optional<uint64_t> length_;  // of the header block being read
  std::optional<uint64_t> body_;    // the announced length of the body being read
  size_t body_start_ = 0;
  size_t scanned_ = 0;  // how far a stalled body has been searched for a header
  // Messages read ahead by `change_waiting`, and whether a change is among
  // them; a read failure met there is reported once they are handed out.
  std::deque<Json> ahead_;
  bool change_ahead_ = false;
  std::optional<std::string> failure_;
  bool patient_ = true;  // whether a frame half received is waited for
  std::vector<Json> refusals_;  // error replies to messages that could not be read
};

}  // namespace

std::optional<uint64_t> content_length(std::string_view line) { return read_length(line).value; }

Served serve(std::FILE* in, std::FILE* out) {
  StreamLock out_lock(out);
  FrameReader reader(fileno(in));
  Server server;
  server.lifecycle.enforced = true;
  // While the diagnostics are worked out, a request that the edits cannot
  // have changed is answered at once, between two items of the check.
  bool publishing = false;
  server.superseded = [&] {
    if (reader.change_waiting()) return true;
    while (publishing) {
      const Json* next = reader.peek_ahead();
      std::optional<Json> reply = next ? server.answer_early(*next) : std::nullopt;
      if (!reply) break;
      reader.drop_ahead();
      // A failed write shows again at the next one, which ends the loop.
      if (!write_message(out, *reply)) break;
    }
    return false;
  };
  server.change_waiting_for = [&](std::string_view uri) { return reader.change_waiting_for(uri); };
  auto write_refusals = [&]() -> Status {
    for (const Json& refusal : reader.take_refusals())
      if (Status written = write_message(out, refusal); !written) return written;
    return std::monostate{};
  };
  std::string error;
  std::vector<Json> batch;
  while (true) {
    batch.clear();
    Json message;
    switch (reader.next(true, message, error)) {
      case FrameReader::Got::Failed:
        return support::err(std::move(error));
      case FrameReader::Got::End:
      case FrameReader::Got::Nothing:
        // The client went away without "shutdown" and "exit": not an orderly end.
        return 1;
      case FrameReader::Got::Refused:
        if (Status written = write_refusals(); !written) return support::err(written.error());
        continue;
      case FrameReader::Got::Message:
        batch.push_back(std::move(message));
        break;
    }
    // Whatever else has arrived joins the batch; a read failure or the end
    // of the input after it still lets the batch be answered.
    bool ended = false;
    bool refused = false;
    std::optional<std::string> failure;
    while (!ended) {
      switch (reader.next(false, message, error)) {
        case FrameReader::Got::Message:
          batch.push_back(std::move(message));
          continue;
        case FrameReader::Got::Refused:
          // Its refusal follows the replies to the messages before it.
          ended = refused = true;
          break;
        case FrameReader::Got::Failed:
          failure = std::move(error);
          ended = true;
          break;
        case FrameReader::Got::End:
        case FrameReader::Got::Nothing:
          ended = true;
          break;
      }
    }
    // The replies go out before the diagnostics due are worked out. A hover
    // that waits for them is held back with the messages after it, to be
    // answered between the items of that check when it can be.
    std::vector<Json> held_back;
    // A refusal waits for the replies before it, so none is held back then.
    for (const Json& outgoing :
         server.handle_batch(std::move(batch), false, refused ? nullptr : &held_back)) {
      if (Status written = write_message(out, outgoing); !written) return support::err(written.error());
    }
    reader.put_back(std::move(held_back));
    if (Status written = write_refusals(); !written) return support::err(written.error());
    if (!server.exit_requested) {
      std::vector<Json> due;
      publishing = true;
      server.publish_due(true, due);
      publishing = false;
      for (const Json& outgoing : due)
        if (Status written = write_message(out, outgoing); !written)
          return support::err(written.error());
    }
    server.release_retired();
    if (server.exit_requested) return server.exit_status;
    // The copy that the next keystroke's check would begin with is made
    // while the editor has sent nothing.
    if (!failure) server.prepare_edits([&reader] { return reader.quiet(); });
    if (failure) return support::err(std::move(*failure));
  }
}

Served run() { return serve(stdin, stdout); }

}  // namespace lsp
