// The server loop: header lines up to a blank line, a body of exactly the
// announced length, and every reply written and flushed before the loop
// waits for more input. A frame that does not hold JSON (a wrong length, a
// stray line) is skipped and the loop looks for the next "Content-Length:"
// header, so one bad frame costs at most the message behind it. Every
// message already waiting on the input is read before any is handled, so
// that a burst of edits is analysed once, at its last text; and while the
// diagnostics at the end of a batch are being worked out, a change that
// arrives meanwhile stops the analysis of the text it replaces.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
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

// The framed messages of one input stream, read through a buffer of its own
// so that the loop can ask what is already waiting without blocking.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}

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
        if (parsed.error().rfind(json::kTooDeep, 0) == 0) {
          if (std::optional<Json> id = json::peek_id(bytes(*frame))) {
            refusals_.push_back(too_deep(std::move(*id), parsed.error()));
            return Got::Refused;
          }
        }
        // A length that fell short leaves the next header inside what was
        // read as this body: look for it there.
        const size_t again = bytes(*frame).find(kLengthHeader, 1);
        if (again != std::string_view::npos) pos_ = frame->first + again;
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
      std::string_view before = std::string_view(buffer_).substr(body_start_, at - body_start_);
      while (!before.empty() && (before.back() == ' ' || before.back() == '\t' ||
                                 before.back() == '\r' || before.back() == '\n'))
        before.remove_suffix(1);
      if (before.empty() || before.back() != '}') continue;
      auto parsed = parse_body(before);
      if (!parsed) continue;
      message = std::move(parsed).value();
      body_.reset();
      pos_ = at;
      return true;
    }
    return false;
  }

  static constexpr int kInFlightWaitMs = 20;

  // Whether input arrives within `ms` milliseconds.
  bool readable_within(int ms) const {
    pollfd request{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&request, 1, ms);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
  }

  // Appends what the input holds; without `wait`, only what can be read at
  // once.
  Fill read_more(bool wait, std::string& error) {
    if (eof_) return Fill::End;
    compact();
    if (!wait) {
      pollfd request{fd_, POLLIN, 0};
      int ready;
      do {
        ready = ::poll(&request, 1, 0);
      } while (ready < 0 && errno == EINTR);
      if (ready == 0) return Fill::Nothing;
    }
    constexpr size_t kChunk = 1 << 16;
    const size_t old = buffer_.size();
    buffer_.resize(old + kChunk);
    ssize_t got;
    do {
      got = ::read(fd_, buffer_.data() + old, kChunk);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0) {
      error = os_error(errno);
      return Fill::Failed;
    }
    if (got == 0) {
      eof_ = true;
      return Fill::End;
    }
    return Fill::Bytes;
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

  int fd_;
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
    std::optional<std::string> failure;
    while (!ended) {
      switch (reader.next(false, message, error)) {
        case FrameReader::Got::Message:
          batch.push_back(std::move(message));
          continue;
        case FrameReader::Got::Refused:
          // Its refusal follows the replies to the messages before it.
          ended = true;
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
    for (const Json& outgoing : server.handle_batch(std::move(batch), false, &held_back)) {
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
