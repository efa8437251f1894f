/*
 * Turns a mail description into a complete Internet message and resolves each recipient to an
 * envelope address. Callers resolve every recipient with ResolveMailRecipient and pass the
 * addresses, in the same order, to ComposeMailMessage. It writes the header fields, picks 7bit or
 * quoted-printable for the note, and adds each attachment, read whole, as a base64 part of a
 * multipart/mixed body. The only state shared between calls is an atomic counter that keeps each
 * message's Message-ID and boundary distinct.
 */
#include "platform/mail_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace platform {

namespace {

constexpr const char* kCrlf = "\r\n";
// Every boundary begins with this stem, which is why ComposeMailMessage keeps a multipart note
// that contains it out of 7bit.
constexpr std::string_view kBoundaryStem = "=_vigil_";
// Longest line of printable ASCII written into a header field as-is.
constexpr size_t kMaxPlainHeaderText = 900;
// Longest line of a message, without its CRLF.
constexpr size_t kMaxLineLength = 998;
// Longest attachment file name shown.
constexpr size_t kMaxFileNameBytes = 200;

// Strips blanks only; tabs stay. An empty or all-blank text gives an empty view.
std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool EndsWithCrlf(const std::string& s) {
  return s.size() >= 2 && s.compare(s.size() - 2, 2, kCrlf) == 0;
}

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

// Accepts only bytes 0x20 to 0x7E, so a TAB or any byte above 0x7E makes a text need encoding; the
// empty text passes.
bool IsPrintableAscii(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// Only the text's letters are folded, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Accepts one- to four-byte UTF-8 only: stray continuation bytes and longer lead bytes fail the
// lead test, and overlong forms, surrogates and values above 0x10FFFF fail the range test.
// Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9 and passes, while C1 81 gives 0x41 and fails as
// overlong.
bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

const char* CharsetOf(std::string_view s) {
  return IsValidUtf8(s) ? "UTF-8" : "ISO-8859-1";
}

// Every CR, LF or lone CR becomes CRLF.
std::string NormalizeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32 + 2);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      out += kCrlf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += kCrlf;
    } else {
      out += c;
    }
  }
  return out;
}

// True when CRLF text can travel as 7bit: printable ASCII and TAB, lines of at most 998.
bool Is7BitSafe(std::string_view crlfText) {
  size_t lineLength = 0;
  for (size_t i = 0; i < crlfText.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(crlfText[i]);
    // Only CR followed by LF ends a line; a lone CR or LF is a control byte and fails.
    if (c == '\r' && i + 1 < crlfText.size() && crlfText[i + 1] == '\n') {
      ++i;
      lineLength = 0;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c > 0x7e) return false;
    if (++lineLength > 998) return false;
  }
  return true;
}

// An empty value leaves no blank after the colon; a folded value must bring its own CRLF and
// blank.
void AddHeader(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out += ':';
  if (!value.empty()) {
    out += ' ';
    out.append(value);
  }
  out += kCrlf;
}

// With a cleaned display name that is empty or equal to the address, the address is used alone;
// otherwise a quoted string or encoded words come before "<address>".
std::string FormatMailbox(std::string_view name, const std::string& address) {
  std::string clean = CleanHeaderText(name);
  // "Display <address>": show only the display part.
  if (!clean.empty() && clean.back() == '>' && clean.find('<') != std::string::npos) {
    clean = std::string(Trim(std::string_view(clean).substr(0, clean.rfind('<'))));
    if (clean.size() >= 2 && clean.front() == '"' && clean.back() == '"')
      clean = clean.substr(1, clean.size() - 2);
  }
  if (clean.empty() || clean == address) return address;
  std::string out;
  // Backslash and double quote are escaped, so Joe "J" Doe becomes "Joe \"J\" Doe".
  if (IsPrintableAscii(clean)) {
    out += '"';
    for (char c : clean) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // The limit holds for what is sent, escapes and the address included: a longer name goes as
  // encoded words, each on a line of its own.
  if (out.empty() || out.size() > kMaxPlainHeaderText || out.size() + address.size() > kMaxPlainHeaderText) {
    out = EncodedWords(clean);
  }
  out += " <";
  out += address;
  out += '>';
  return out;
}

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string CutText(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  size_t n = limit;
  // In valid UTF-8, a cut that lands on a continuation byte moves back to the lead byte. Example:
  // limit 3 on 61 62 C3 A9 finds A9 at index 3, so n becomes 2 and 61 62 is kept.
  if (IsValidUtf8(s)) {
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  }
  return std::string(s.substr(0, n));
}

// A MIME parameter: name="value" for plain ASCII, else the RFC 2231 form name*=charset''%XX.
std::string MimeParameter(std::string_view name, std::string_view value) {
  bool plain = IsPrintableAscii(value) && value.find_first_of("\"\\") == std::string_view::npos;
  std::string out(name);
  if (plain) {
    out += "=\"";
    out.append(value);
    out += '"';
    return out;
  }
  static const char* hex = "0123456789ABCDEF";
  out += "*=";
  out += CharsetOf(value);
  out += "''";
  for (unsigned char c : value) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::strchr("!#$&+-.^_`|~", c) != nullptr;
    // std::strchr also matches the terminator when c is 0, so a NUL byte is excluded here and goes
    // out as %00; é in UTF-8 becomes %C3%A9.
    if (keep && c != '\0') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads an attachment file whole; SUCCESS_SUCCESS or the attachment / size failure.
unsigned long ReadAttachment(const std::string& path, size_t budget, std::string& data, std::string& detail) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    int err = errno;
    detail = "attachment " + path + ": " + std::strerror(err);
    // ENOENT and ENOTDIR mean that nothing is at the path, so they count as not found; every other
    // error is an open failure.
    return (err == ENOENT || err == ENOTDIR) ? MAPI_E_ATTACHMENT_NOT_FOUND : MAPI_E_ATTACHMENT_OPEN_FAILURE;
  }
  // Opening a directory for reading can succeed, so a directory is caught here rather than as a
  // read error.
  struct stat st {};
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    detail = "attachment " + path + ": is a directory";
    return MAPI_E_ATTACHMENT_OPEN_FAILURE;
  }
  data.clear();
  char buf[65536];
  for (;;) {
    size_t n = std::fread(buf, 1, sizeof buf, f);
    data.append(buf, n);
    // The check runs after each chunk, so at most one chunk past the budget is read.
    if (data.size() > budget) {
      std::fclose(f);
      detail = "attachment " + path + ": message too large";
      return MAPI_E_TEXT_TOO_LARGE;
    }
    if (n < sizeof buf) break;
  }
  bool failed = std::ferror(f) != 0;
  // errno is taken before fclose, which may change it.
  int err = errno;
  std::fclose(f);
  if (failed) {
    detail = "attachment " + path + ": " + std::strerror(err);
    return MAPI_E_ATTACHMENT_OPEN_FAILURE;
  }
  return SUCCESS_SUCCESS;
}

// Shared by all threads and incremented once per message, so two messages from one process in the
// same second still differ.
std::atomic<unsigned> g_messageCounter{0};

}  // namespace

unsigned long ResolveMailRecipient(const MailSettings& settings, const MailRecipient& recip,
                                   std::string& address) {
  if (recip.recipClass != MAPI_TO && recip.recipClass != MAPI_CC && recip.recipClass != MAPI_BCC) {
    return MAPI_E_BAD_RECIPTYPE;
  }
  // The address field wins; the display name is used only when the address is blank.
  std::string_view text = Trim(recip.address);
  if (text.empty()) text = Trim(recip.name);
  if (StartsWithNoCase(text, "smtp:")) text = Trim(text.substr(5));
  for (unsigned char c : text) {
    if (IsControl(c)) return MAPI_E_INVALID_RECIPS;
  }
  // Only the part between the last '<' and the closing '>' is kept; a '>' with no '<' is
  // malformed.
  if (!text.empty() && text.back() == '>') {
    size_t lt = text.rfind('<');
    if (lt == std::string_view::npos) return MAPI_E_INVALID_RECIPS;
    text = Trim(text.substr(lt + 1, text.size() - lt - 2));
  }
  if (text.empty()) return MAPI_E_UNKNOWN_RECIPIENT;
  // A text with no '@' is tried as an alias, then the display name is tried, and only after that
  // is it checked as a bare mailbox.
  if (text.find('@') == std::string_view::npos) {
    if (auto alias = settings.LookUpAlias(text)) {
      address = *alias;
      return SUCCESS_SUCCESS;
    }
    if (auto alias = settings.LookUpAlias(recip.name)) {
      address = *alias;
      return SUCCESS_SUCCESS;
    }
    if (!IsValidMailAddress(text, false)) return MAPI_E_UNKNOWN_RECIPIENT;
    address = std::string(text);
    return SUCCESS_SUCCESS;
  }
  if (!IsValidMailAddress(text, true)) return MAPI_E_INVALID_RECIPS;
  address = std::string(text);
  return SUCCESS_SUCCESS;
}

// A blank is pending only once something has been written, and it is emitted only before the next
// kept character. Runs of blanks and control characters collapse to one blank, and runs at either
// end vanish. Example: "\r\n Hi\t\tthere " gives "Hi there".
std::string CleanHeaderText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pendingBlank = false;
  for (unsigned char c : text) {
    if (IsControl(c) || c == ' ') {
      pendingBlank = !out.empty();
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += static_cast<char>(c);
  }
  return out;
}

// A break goes before a character once the line holds lineLength characters, so the output never
// ends in a break; 0 means no breaks. Padding example: "M" gives TQ==, and "Ma" gives TWE=.
std::string Base64Encode(std::string_view data, size_t lineLength) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4 + data.size() / 38 + 4);
  size_t column = 0;
  auto put = [&](char c) {
    if (lineLength != 0 && column == lineLength) {
      out += kCrlf;
      column = 0;
    }
    out += c;
    ++column;
  };
  size_t i = 0;
  for (; i + 2 < data.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) | static_cast<unsigned char>(data[i + 2]);
    put(table[(v >> 18) & 63]);
    put(table[(v >> 12) & 63]);
    put(table[(v >> 6) & 63]);
    put(table[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    put(table[(v >> 18) & 63]);
    put(table[(v >> 12) & 63]);
    put(rest == 2 ? table[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

// Every byte except printable ASCII other than '=' becomes =XX, and so does a blank or TAB that
// ends a line. Example: "a= " becomes "a=3D=20".
std::string QuotedPrintableEncode(std::string_view crlfText) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(crlfText.size() + crlfText.size() / 4);
  size_t start = 0;
  // The loop also runs when start equals the size, so a text ending in CRLF meets one empty last
  // line, and the output ends in that CRLF alone.
  while (start <= crlfText.size()) {
    size_t end = crlfText.find(kCrlf, start);
    bool last = end == std::string_view::npos;
    std::string_view line = crlfText.substr(start, last ? std::string_view::npos : end - start);
    size_t column = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      bool atEnd = i + 1 == line.size();
      char token[4] = {};
      if (((c >= 33 && c <= 126) && c != '=') || ((c == ' ' || c == '\t') && !atEnd)) {
        token[0] = static_cast<char>(c);
      } else {
        token[0] = '=';
        token[1] = hex[c >> 4];
        token[2] = hex[c & 15];
      }
      size_t len = std::strlen(token);
      // A soft break keeps every encoded line at 76 characters or fewer, "=" included.
      if (column + len > 75) {
        out += "=\r\n";
        column = 0;
      }
      out.append(token, len);
      column += len;
    }
    if (last) break;
    out += kCrlf;
    start = end + 2;
  }
  return out;
}

std::string EncodeHeaderText(std::string_view cleanText) {
  // ASCII longer than kMaxPlainHeaderText also goes as encoded words, which fold onto lines of
  // their own.
  if (IsPrintableAscii(cleanText) && cleanText.size() <= kMaxPlainHeaderText) return std::string(cleanText);
  return EncodedWords(cleanText);
}

std::string EncodedWords(std::string_view cleanText) {
  bool utf8 = IsValidUtf8(cleanText);
  std::string prefix = std::string("=?") + (utf8 ? "UTF-8" : "ISO-8859-1") + "?B?";
  // 45 bytes make 60 base64 characters: every encoded word stays within 75 characters.
  constexpr size_t kChunk = 45;
  std::string out;
  size_t i = 0;
  while (i < cleanText.size()) {
    size_t n = std::min(kChunk, cleanText.size() - i);
    // The chunk ends before a continuation byte, so no character spans two words; n stays at least
    // 1, so the loop always advances.
    if (utf8) {
      while (n > 1 && i + n < cleanText.size() &&
             (static_cast<unsigned char>(cleanText[i + n]) & 0xC0) == 0x80)
        --n;
    }
    if (!out.empty()) out += "\r\n ";
    out += prefix;
    out += Base64Encode(cleanText.substr(i, n), 0);
    out += "?=";
    i += n;
  }
  return out;
}

std::string FormatMailDate(int64_t now) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = static_cast<time_t>(now);
  struct tm tm {};
  // A time that cannot be converted falls back to 1970 in UTC.
  if (::localtime_r(&t, &tm) == nullptr) {
    t = 0;
    ::gmtime_r(&t, &tm);
  }
  // tm_gmtoff is seconds east of UTC. Example: -16200 s is -270 min, written -0430.
  long offset = tm.tm_gmtoff / 60;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[tm.tm_wday % 7],
                tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign,
                (offset / 60) % 100, offset % 60);
  return buf;
}

std::string MessageId(const MailSettings& settings, int64_t now, long long pid, unsigned counter) {
  const std::string left = std::to_string(now) + "." + std::to_string(pid) + "." + std::to_string(counter);
  const size_t at = settings.from.rfind('@');
  std::string domain = at == std::string::npos ? std::string() : settings.from.substr(at + 1);
  // The sender's domain when it is a domain and the whole field fits its line, else this host's.
  constexpr size_t kFieldName = sizeof("Message-ID: ") - 1;
  // A sender without '@' gives an empty domain, which fails the "x@" test. The 3 counts '<', '@'
  // and '>': with kFieldName 12 and a 20-byte left part, the domain may have up to 963 bytes.
  if (!IsValidMailAddress("x@" + domain, true) || kFieldName + left.size() + domain.size() + 3 > kMaxLineLength) {
    domain = MailHostName();
  }
  return "<" + left + "@" + domain + ">";
}

unsigned long ComposeMailMessage(const MailSettings& settings, const MailMessage& message,
                                 const std::vector<std::string>& addresses, int64_t now, std::string& out,
                                 std::string& detail) {
  out.clear();
  std::vector<std::string> to;
  std::vector<std::string> cc;
  // Recipients past the shorter list are skipped, and BCC recipients get no header field.
  for (size_t i = 0; i < message.recips.size() && i < addresses.size(); ++i) {
    const MailRecipient& r = message.recips[i];
    if (r.recipClass == MAPI_TO) to.push_back(FormatMailbox(r.name, addresses[i]));
    if (r.recipClass == MAPI_CC) cc.push_back(FormatMailbox(r.name, addresses[i]));
  }
  auto join = [](const std::vector<std::string>& list) {
    std::string s;
    for (const auto& item : list) {
      if (!s.empty()) s += ",\r\n ";
      s += item;
    }
    return s;
  };

  unsigned counter = ++g_messageCounter;
  const std::string id = MessageId(settings, now, static_cast<long long>(::getpid()), counter);

  AddHeader(out, "Date", FormatMailDate(now));
  AddHeader(out, "From", settings.from);
  if (to.empty() && cc.empty()) AddHeader(out, "To", "undisclosed-recipients:;");
  if (!to.empty()) AddHeader(out, "To", join(to));
  if (!cc.empty()) AddHeader(out, "Cc", join(cc));
  AddHeader(out, "Subject", EncodeHeaderText(CleanHeaderText(message.subject)));
  AddHeader(out, "Message-ID", id);
  AddHeader(out, "MIME-Version", "1.0");

  std::string body = NormalizeLineEnds(message.noteText);
  if (!body.empty() && !EndsWithCrlf(body)) body += kCrlf;
  char boundaryBuf[64];
  std::snprintf(boundaryBuf, sizeof boundaryBuf, "%.*s%llx_%x_%x", static_cast<int>(kBoundaryStem.size()),
                kBoundaryStem.data(), static_cast<unsigned long long>(now), static_cast<unsigned>(::getpid()),
                counter);
  std::string boundary = boundaryBuf;
  bool multipart = !message.files.empty();
  // Quoted-printable writes each '=' as =3D, so an encoded note cannot contain a boundary, which
  // begins with '='.
  bool plain = Is7BitSafe(body) && !(multipart && body.find(kBoundaryStem) != std::string::npos);
  std::string textType = std::string("text/plain; charset=") + (plain ? "us-ascii" : CharsetOf(body));
  std::string textEncoding = plain ? "7bit" : "quoted-printable";
  std::string textBody = plain ? body : QuotedPrintableEncode(body);
  if (!plain && !textBody.empty() && !EndsWithCrlf(textBody)) textBody += kCrlf;

  if (!multipart) {
    AddHeader(out, "Content-Type", textType);
    AddHeader(out, "Content-Transfer-Encoding", textEncoding);
    out += kCrlf;
    out += textBody;
  } else {
    AddHeader(out, "Content-Type", "multipart/mixed;\r\n boundary=\"" + boundary + "\"");
    out += kCrlf;
    out += "This is a multi-part message in MIME format.\r\n";
    out += "\r\n--" + boundary + kCrlf;
    AddHeader(out, "Content-Type", textType);
    AddHeader(out, "Content-Transfer-Encoding", textEncoding);
    out += kCrlf;
    out += textBody;
    for (const MailAttachment& file : message.files) {
      std::string data;
      // Base64 turns each 3 bytes into 4. Example: with 1,000 bytes written, the budget is
      // (50,331,648 - 1,000) / 4 * 3 = 37,747,986.
      size_t budget = kMailMaxMessageBytes > out.size() ? (kMailMaxMessageBytes - out.size()) / 4 * 3 : 0;
      unsigned long rc = ReadAttachment(file.path, budget, data, detail);
      if (rc != SUCCESS_SUCCESS) {
        out.clear();
        return rc;
      }
      std::string shown = CleanHeaderText(file.fileName.empty() ? BaseName(file.path) : file.fileName);
      shown = CutText(shown, kMaxFileNameBytes);
      if (shown.empty()) shown = "attachment";
      out += "\r\n--" + boundary + kCrlf;
      AddHeader(out, "Content-Type", "application/octet-stream;\r\n " + MimeParameter("name", shown));
      AddHeader(out, "Content-Disposition", "attachment;\r\n " + MimeParameter("filename", shown));
      AddHeader(out, "Content-Transfer-Encoding", "base64");
      out += kCrlf;
      out += Base64Encode(data);
      out += kCrlf;
    }
    out += "\r\n--" + boundary + "--\r\n";
  }
  // The budgets leave out line breaks and part headers, so the whole message is checked once more.
  if (out.size() > kMailMaxMessageBytes) {
    out.clear();
    detail = "message too large";
    return MAPI_E_TEXT_TOO_LARGE;
  }
  return SUCCESS_SUCCESS;
}

}  // namespace platform
