/*
 * Turns messages into escaped, tab-separated lines and back, and reads a bounded run of bytes from
 * a non-blocking descriptor as whole lines. LineReader keeps its state across calls: a partial
 * line, a flag for skipping a line that grew past kMaxLine, and a queue of finished lines.
 * ReadFrom hands queued lines to its callback before each read, so lines left from an earlier stop
 * go first. WriteMessage sends one encoded line whole within a single deadline.
 */
#include "trayagent/desktop_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace desktop {

namespace {

// Escaping the tab and the line end keeps a field from splitting the line: a field a<TAB>b is
// written a, backslash, t, b, so Decode reads it as one field.
void AppendEscaped(std::string& out, std::string_view field) {
  for (const char c : field) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// For example, {"tray", {"0", "1", "tip"}} gives "tray\t0\t1\ttip\n". An empty field gives two
// tabs in a row, and Decode keeps it.
std::string Encode(const Message& message) {
  std::string line;
  AppendEscaped(line, message.verb);
  for (const std::string& field : message.fields) {
    line += '\t';
    AppendEscaped(line, field);
  }
  line += '\n';
  return line;
}

std::optional<Message> Decode(std::string_view line) {
  // Begins with one empty part so that the verb collects before the first tab; each tab then opens
  // the next field.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      parts.emplace_back();
    } else if (c == '\\') {
      // A backslash as the last character has nothing to escape, so the line is rejected.
      if (++i == line.size()) return std::nullopt;
      switch (line[i]) {
        case '\\':
          parts.back() += '\\';
          break;
        case 't':
          parts.back() += '\t';
          break;
        case 'n':
          parts.back() += '\n';
          break;
        default:
          return std::nullopt;
      }
    } else if (c == '\n') {
      return std::nullopt;
    } else {
      parts.back() += c;
    }
  }
  // An empty line, or one that starts with a tab, has no verb.
  if (parts.front().empty()) return std::nullopt;
  Message message;
  message.verb = std::move(parts.front());
  message.fields.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return message;
}

std::optional<long> NumberField(const Message& message, size_t index, long low, long high) {
  if (index >= message.fields.size()) return std::nullopt;
  const std::string& text = message.fields[index];
  // With at most 18 characters, the digits stay below the range of a 64-bit long.
  if (text.empty() || text.size() > 18) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be consumed, so "12x" is rejected. strtol skips leading blanks and takes a
  // sign, so " 5" and "+5" are accepted.
  if (end != text.c_str() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// A line of 70 KiB fed in 4096-byte pieces: after 16 pieces partial_ holds 65536 bytes, which is
// not over kMaxLine. The 17th piece would pass it, so skipping starts and partial_ is emptied. At
// the line's end dropped_ becomes 1, and the next line starts fresh.
void LineReader::Feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, nl);
    if (!skipping_) {
      if (partial_.size() + piece.size() > kMaxLine) {
        skipping_ = true;
        partial_.clear();
      } else {
        partial_.append(piece);
      }
    }
    if (nl == std::string_view::npos) return;
    if (skipping_) {
      ++dropped_;
      skipping_ = false;
    } else {
      // Cleared after the move because a moved-from string's contents are unspecified.
      lines_.push_back(std::move(partial_));
      partial_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
}

LineReader::ReadEnd LineReader::ReadFrom(int fd, size_t maxBytes,
                                         const std::function<bool(const std::string&)>& onLine, size_t* taken) {
  char buffer[kPiece];
  size_t done = 0;
  for (;;) {
    // Lines left over from an earlier stop go first.
    while (std::optional<std::string> line = NextLine()) {
      // The line that made onLine return false has already been taken out of the queue; only the
      // lines after it stay.
      if (!onLine(*line)) return ReadEnd::kStopped;
    }
    // The budget is checked only after the lines of the last piece are handed on. Each read asks
    // for at most the budget left, so a 64 KiB budget takes at most 16 pieces of 4096.
    if (done >= maxBytes) return ReadEnd::kBudget;
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - done));
    if (n > 0) {
      done += static_cast<size_t>(n);
      if (taken != nullptr) *taken += static_cast<size_t>(n);
      Feed(std::string_view(buffer, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return ReadEnd::kClosed;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? ReadEnd::kDrained : ReadEnd::kClosed;
  }
}

std::optional<std::string> LineReader::NextLine() {
  if (lines_.empty()) return std::nullopt;
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

// MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. MSG_DONTWAIT lets a full
// buffer fall through to poll with the time that is left.
bool WriteMessage(int fd, const Message& message, int timeoutMs) {
  if (fd < 0) return false;
  const std::string line = Encode(message);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The deadline covers the whole line, not each wait, so a slow reader cannot stretch the
      // send past timeoutMs.
      if (left.count() <= 0) return false;
      pollfd p{fd, POLLOUT, 0};
      // A poll that times out loops back; the next send fails with EAGAIN, and the spent deadline
      // then returns false.
      if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace desktop
