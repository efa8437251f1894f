// The notices the agent sends on threads of their own (mails, pages, broadcasts, the bell), as
// it names them while they are on their way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/system_log.h"

// Function numbers of the services' error records (class 38) by kind of notice.
inline constexpr int32_t kNoticeBroadcast = 2;
inline constexpr int32_t kNoticeMail = 4;
inline constexpr int32_t kNoticePage = 6;
inline constexpr int32_t kNoticeBell = 10;

// One notice on its way: its kind (the function numbers above) and what it is, to whom
// ("the mail "Power Failure." to ops@example.test").
struct KT_NoticeUnderWay {
  int32_t kind = 0;
  std::string text;
};

// The text of a notice as the agent names it in its trace and logs: the first line, at most 60
// characters, in double quotes, control characters shown as '?'.
inline std::string NoticeQuote(std::string_view text) {
  constexpr size_t kShown = 60;
  std::string_view line = text.substr(0, text.find('\n'));
  const bool cut = line.size() > kShown;
  if (cut) line = line.substr(0, kShown);
  return "\"" + platform::PrintableText(line, false) + (cut ? "...\"" : "\"");
}
