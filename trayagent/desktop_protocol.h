// What the desktop agent's two processes say to each other over their socket.
//
// Vigil95 watches the UPS in the process the user started, which holds no connection to the
// display: the X server's end (a desktop session left or crashed) would end any process that
// holds one. A second process, the desktop side (the same program, started by the agent with
// VIGIL95_DESKTOP_LINK set), holds the display: it shows the tray icon, its menu, the About box
// and the message boxes, and tells the agent what the user did there. When it ends, the agent
// goes on watching without it and starts a new one until the display can be reached again.
//
// One message a line: a verb and its fields, separated by tabs; in a field a backslash, a tab
// and a line end are written \\, \t and \n. Lines longer than kMaxLine are dropped whole. A
// reader takes at most kReadBudget bytes from its socket at a time, and hands on each line as
// the piece that ends it is read, so that what the other side sends never piles up.
//
//   agent to desktop side                      desktop side to agent
//   tray OP RUNNING TIP     the icon (0 add,   ready                  it shows on its display
//                           1 modify, 2 delete) nodisplay WHY          it cannot, and ends
//   about NAME VERSION STATE  the About box    tray SHOWN             whether a tray shows the
//   menu                    the icon's menu                           icon (0 or 1)
//   box ID FLAGS CAPTION TEXT  an agent box    click MOUSE            a mouse message of the icon
//   shell ID CAPTION TEXT   a box of the shell command ID             a menu command
//   close ID                takes a box away   closed ID              an agent box was closed
//   dismiss ID              takes the shell's  answered ID            a box of the shell was
//                           box away
//   bell                    the desktop's bell
//   end                     the agent ends
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// The environment variable that makes the program the desktop side; its value is the socket's
// descriptor number.
inline constexpr const char* kLinkVariable = "VIGIL95_DESKTOP_LINK";
// The descriptor the agent gives the desktop side.
inline constexpr int kLinkDescriptor = 3;

struct Message {
  std::string verb;
  std::vector<std::string> fields;
  bool operator==(const Message&) const = default;
};

// The line of a message, with its end.
std::string Encode(const Message& message);
// A line without its end; nullopt for one that is not a message (no verb, a broken escape).
std::optional<Message> Decode(std::string_view line);
// A field as a number in [low, high]; nullopt when it is not one.
std::optional<long> NumberField(const Message& message, size_t index, long low, long high);

// Whole lines out of what a descriptor gives.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;
  // The most one ReadFrom takes, and the piece it reads at a time.
  static constexpr size_t kReadBudget = 64 * 1024;
  static constexpr size_t kPiece = 4096;

  enum class ReadEnd {
    kDrained,  // nothing more to read now
    kBudget,   // maxBytes taken; more may be waiting
    kStopped,  // onLine asked to stop (the lines not yet handed on stay for NextLine)
    kClosed,   // the descriptor's end, or an error
  };

  void Feed(std::string_view bytes);
  // Reads what a non-blocking descriptor holds now, at most maxBytes, a piece at a time; the
  // lines a piece completes go to onLine before the next piece is read, and onLine returning
  // false stops the reading. The bytes read are added to *taken when given.
  ReadEnd ReadFrom(int fd, size_t maxBytes, const std::function<bool(const std::string&)>& onLine,
                   size_t* taken = nullptr);
  std::optional<std::string> NextLine();
  // Lines dropped for their length.
  size_t Dropped() const { return dropped_; }
  // A line longer than kMaxLine came, or is coming.
  bool Overlong() const { return skipping_ || dropped_ > 0; }

 private:
  std::string partial_;
  bool skipping_ = false;  // inside a line that is too long, up to its end
  size_t dropped_ = 0;
  std::deque<std::string> lines_;
};

// Writes one message whole to a stream socket, waiting at most timeoutMs for room; false when
// the other side is gone or does not read.
bool WriteMessage(int fd, const Message& message, int timeoutMs);

}  // namespace desktop
