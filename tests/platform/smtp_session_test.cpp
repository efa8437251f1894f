/*
 * Tests the SMTP layer in two ways: pure helpers are checked against tables, and whole sends go to
 * a local SMTP test server or a silent socket. The pure helpers are recipient resolution, message
 * composition and failure mapping. SmtpSessionTest builds settings from the server's own settings
 * text. SendVia runs Logon, then Send only if the logon succeeded, and returns the session's
 * Detail text. Base64Decode and QuotedPrintableDecode undo the message encodings, so a test can
 * compare what arrived with what was given.
 */
#include "platform/smtp_session.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "tests/support/smtp_test_server.h"
#include "tests/support/test_support.h"

using namespace platform;
using testing_support::ReceivedMail;
using testing_support::SmtpTestServer;
using testing_support::TempDir;
using testing_support::WriteFileText;

namespace {

// Collects 6 bits per alphabet character and emits a byte once 8 or more are pending, keeping the
// leftover low bits. Characters outside the table, such as CR, LF and '=' padding, are skipped, so
// folded or padded text decodes. Example "TWE=": T(19) and W(22) make 12 bits, giving 'M' with 4
// bits left; E(4) makes 10, giving 'a'; '=' is skipped; the result is "Ma".
std::string Base64Decode(const std::string& in) {
  static const std::string table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    size_t v = table.find(c);
    if (v == std::string::npos) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// Removes "=CRLF" soft line breaks and turns each "=XX" into the byte with that hex value. For
// example "=3D" becomes '='. Every other character is copied as is.
std::string QuotedPrintableDecode(const std::string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '=' && in.compare(i + 1, 2, "\r\n") == 0) {
      // Together with the loop's ++i, this skips the '=', the CR and the LF.
      i += 2;
    } else if (in[i] == '=' && i + 2 < in.size()) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Every line of the header block is a field "Name: value" or a continuation, and no line of
// the whole message is longer than 998 characters.
void ExpectWellFormed(const std::string& message) {
  // Keeps the CRLF that ends the last header line, so every line the loop reads ends in CRLF.
  std::string headers = message.substr(0, message.find("\r\n\r\n") + 2);
  // A line is either a field name of letters and hyphens, a colon and an optional space-led value,
  // or a continuation line that starts with a space.
  std::regex field("^([A-Za-z-]+:( .*)?| .+)$");
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t eol = headers.find("\r\n", pos);
    ASSERT_NE(eol, std::string::npos);
    std::string line = headers.substr(pos, eol - pos);
    EXPECT_TRUE(std::regex_match(line, field)) << "bad header line: " << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    pos = eol + 2;
  }
  // Checks every CRLF-terminated line of the whole message, body included, with the CRLF itself
  // not counted. Text after the last CRLF is not checked.
  for (size_t p = 0, e; (e = message.find("\r\n", p)) != std::string::npos; p = e + 2) EXPECT_LE(e - p, 998u);
}

class SmtpSessionTest : public ::testing::Test {
 protected:
  // Clears the mail settings variable before each test, so results do not depend on the
  // environment the tests run in.
  void SetUp() override { ::unsetenv(kMailSettingsEnv); }

  // A parse failure is recorded as a non-fatal failure, and the settings are returned as the parse
  // left them.
  MailSettings SettingsFor(const SmtpTestServer& server, const std::string& extra = "") {
    MailSettings s;
    std::string error;
    EXPECT_TRUE(ParseMailSettings(server.SettingsText(extra), s, error)) << error;
    return s;
  }

  // The fixed send time also appears in the Message-ID, which the tests match. Detail is read
  // whether or not the send succeeded, so a failure's text can be checked.
  unsigned long SendVia(const MailSettings& s, const MailMessage& m, std::string* detail = nullptr) {
    SmtpSession session;
    unsigned long rc = session.Logon(s);
    if (rc == SUCCESS_SUCCESS) rc = session.Send(m, 1700000000);
    if (detail != nullptr) *detail = session.Detail();
    return rc;
  }

  static MailMessage To(const std::string& who) {
    MailMessage m;
    m.subject = "UPS alarm";
    m.noteText = "On battery";
    m.recips.push_back({MAPI_TO, who, ""});
    return m;
  }
};

// Cases cover the following: an address given as the name; an "SMTP:" address; the "Name <addr>"
// form; an alias matched regardless of case; a bare local name; unknown and empty names; a double
// '@'; CR/LF that would inject commands; and recipient class 7.
TEST_F(SmtpSessionTest, RecipientResolution) {
  MailSettings s;
  std::string error;
  ASSERT_TRUE(ParseMailSettings("alias John Smith = john@x.test\n", s, error));
  struct Case {
    unsigned long cls;
    std::string name, address;
    unsigned long rc;
    std::string resolved;
  } cases[] = {
      {MAPI_TO, "john@x.test", "", SUCCESS_SUCCESS, "john@x.test"},
      {MAPI_TO, "John", "SMTP:john@x.test", SUCCESS_SUCCESS, "john@x.test"},
      {MAPI_CC, "John <john@x.test>", "", SUCCESS_SUCCESS, "john@x.test"},
      {MAPI_BCC, "john smith", "", SUCCESS_SUCCESS, "john@x.test"},
      {MAPI_TO, "root", "", SUCCESS_SUCCESS, "root"},
      {MAPI_TO, "Jane Doe", "", MAPI_E_UNKNOWN_RECIPIENT, ""},
      {MAPI_TO, "", "", MAPI_E_UNKNOWN_RECIPIENT, ""},
      {MAPI_TO, "a@b@c", "", MAPI_E_INVALID_RECIPS, ""},
      {MAPI_TO, "a@x.test>\r\nRCPT TO:<evil@x.test", "", MAPI_E_INVALID_RECIPS, ""},
      {MAPI_TO, "a@x.test\nDATA", "", MAPI_E_INVALID_RECIPS, ""},
      {7, "john@x.test", "", MAPI_E_BAD_RECIPTYPE, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The resolved text is compared only where resolution is expected to succeed.
    EXPECT_EQ(ResolveMailRecipient(s, {c.cls, c.name, c.address}, out), c.rc) << c.name;
    if (c.rc == SUCCESS_SUCCESS) {
      EXPECT_EQ(out, c.resolved) << c.name;
    }
  }
}

// CR/LF in the subject and in display names must not start new header lines. Each run of CR and LF
// becomes one space, for example "Alarm\r\nBcc: ...\r\n\r\nforged body" becomes "Alarm Bcc: ...
// forged body". Display names are quoted, and their quotes and backslashes are escaped.
TEST_F(SmtpSessionTest, CallerTextsCannotAddHeaderLines) {
  MailSettings s;
  std::string error;
  ASSERT_TRUE(ParseMailSettings("from = agent@ups.test\n", s, error));
  MailMessage m;
  m.subject = "Alarm\r\nBcc: victim@x.test\r\n\r\nforged body";
  m.noteText = "text";
  m.recips.push_back({MAPI_TO, "Ops\r\nBcc: victim@x.test", "ops@x.test"});
  m.recips.push_back({MAPI_CC, "Dr. \"Q\" \\ Boss", "boss@x.test"});
  std::string out;
  ASSERT_EQ(ComposeMailMessage(s, m, {"ops@x.test", "boss@x.test"}, 1700000000, out, error), SUCCESS_SUCCESS);
  ExpectWellFormed(out);
  EXPECT_NE(out.find("\r\nSubject: Alarm Bcc: victim@x.test forged body\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nTo: \"Ops Bcc: victim@x.test\" <ops@x.test>\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\r\nCc: \"Dr. \\\"Q\\\" \\\\ Boss\" <boss@x.test>\r\n"), std::string::npos) << out;
  // No Bcc field may appear, neither a forged one nor one for real blind copies.
  EXPECT_EQ(out.find("\r\nBcc:"), std::string::npos);
}

// The subject is UTF-8 with a 100-character tail, so it must go as encoded words. The text holds a
// Latin-1 byte, a trailing space and tab, a 2000-character line and a lone-dot line. Once decoded,
// the body must equal the original with LF turned into CRLF and a final CRLF added.
TEST_F(SmtpSessionTest, NonAsciiAndLongTextsAreEncodedLosslessly) {
  MailSettings s;
  std::string error;
  ASSERT_TRUE(ParseMailSettings("", s, error));
  MailMessage m;
  m.subject =
      "Stromausfall in Gr\xC3\xBC"
      "nwald " +
      std::string(100, 'x');
  m.noteText = "caf\xE9 = 3 \t\nline two \n" + std::string(2000, 'y') + "\n.\nend";
  m.recips.push_back({MAPI_TO, "a@x.test", ""});
  std::string out;
  ASSERT_EQ(ComposeMailMessage(s, m, {"a@x.test"}, 1700000000, out, error), SUCCESS_SUCCESS);
  ExpectWellFormed(out);
  // The subject as RFC 2047 words that decode to the original.
  std::smatch match;
  // Only the headers are searched, so base64 in the body cannot be taken for a subject word.
  std::string headers = out.substr(0, out.find("\r\n\r\n"));
  std::string decoded;
  std::regex word("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?=");
  for (auto it = std::sregex_iterator(headers.begin(), headers.end(), word); it != std::sregex_iterator();
       ++it) {
    // The subject may be split across several encoded words; their decoded parts are concatenated
    // in order.
    decoded += Base64Decode((*it)[1]);
  }
  EXPECT_EQ(decoded, m.subject);
  // The text is not UTF-8 (a Latin-1 e-acute) and has a 2000-character line.
  EXPECT_NE(
      out.find("Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: quoted-printable"),
      std::string::npos);
  std::string body = out.substr(out.find("\r\n\r\n") + 4);
  std::string expected = "caf\xE9 = 3 \t\r\nline two \r\n" + std::string(2000, 'y') + "\r\n.\r\nend\r\n";
  EXPECT_EQ(QuotedPrintableDecode(body), expected);
}

// Header fields keep their limits whatever the sender's domain and the recipients' names: a
// whole Message-ID (of the sender's domain, or this host's where the domain cannot be one), and
// display names that would make a line too long once escaped go as encoded words.
TEST_F(SmtpSessionTest, HeaderFieldsKeepTheirLimitsForLongDomainsAndNames) {
  // The three labels and two dots make 63+1+63+1+39 = 167 characters.
  const std::string longDomain = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(39, 'c');
  ASSERT_EQ(longDomain.size(), 167u);
  const std::string longAddress = std::string(64, 'l') + "@" + std::string(63, 'd') + "." + std::string(63, 'e') +
                                  "." + std::string(61, 'f');  // 254 characters
  ASSERT_TRUE(IsValidMailAddress(longAddress, true));
  const struct {
    std::string from;   // the sender (unchecked: a caller may fill the settings itself)
    std::string name;   // the recipient's display name
    std::string address;
    std::string idDomain;
  } cases[] = {
      {"agent@" + longDomain, "Ops", "ops@x.test", longDomain},
      {"agent@ups test", std::string(500, '"'), "ops@x.test", MailHostName()},
      {"agent", std::string(900, 'n'), longAddress, MailHostName()},
      {"agent@ups.test", std::string(449, '\\'), longAddress, "ups.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from.substr(0, 40) + " / " + c.name.substr(0, 10));
    MailSettings s;
    s.from = c.from;
    MailMessage m;
    m.subject = "UPS alarm";
    m.noteText = "On battery";
    m.recips.push_back({MAPI_TO, c.name, c.address});
    std::string out, detail;
    ASSERT_EQ(ComposeMailMessage(s, m, {c.address}, 1700000000, out, detail), SUCCESS_SUCCESS);
    ExpectWellFormed(out);
    std::smatch id;
    ASSERT_TRUE(std::regex_search(out, id, std::regex("\r\nMessage-ID: <1700000000\\.[0-9]+\\.[0-9]+@([^>\r]+)>\r\n")))
        << out.substr(0, 2000);
    EXPECT_EQ(id[1], c.idDomain);
    // The name arrives whole: quoted and escaped, or as encoded words.
    const ReceivedMail header{"", {}, "", out};
    const std::string to = header.Header("To");
    std::string name;
    // A field starting with "=?" is taken as encoded words, and the base64 part of each is decoded
    // and joined.
    if (to.rfind("=?", 0) == 0) {
      std::regex word("=\\?(UTF-8|ISO-8859-1)\\?B\\?([A-Za-z0-9+/=]+)\\?=");
      for (auto it = std::sregex_iterator(to.begin(), to.end(), word); it != std::sregex_iterator(); ++it) {
        name += Base64Decode((*it)[2]);
      }
    } else {
      for (size_t i = 1; i + 1 < to.rfind(" <"); ++i) name += to[i] == '\\' ? to[++i] : to[i];
    }
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(to.substr(to.rfind(" <")), " <" + c.address + ">");
  }
}

// Each case gives the libcurl code, the last SMTP command, the server's reply code and whether the
// message text was being sent. Notable mappings: a TLS upgrade failure and a 530 at MAIL count as
// login failures, and a 552 counts as too large both at MAIL and during data.
TEST_F(SmtpSessionTest, FailureMapping) {
  struct Case {
    int curl;
    const char* command;
    int reply;
    bool data;
    unsigned long rc;
  } cases[] = {
      {CURLE_OK, "DATA", 250, true, SUCCESS_SUCCESS},
      {CURLE_COULDNT_CONNECT, "", 0, false, MAPI_E_FAILURE},
      {CURLE_OPERATION_TIMEDOUT, "EHLO", 0, false, MAPI_E_FAILURE},
      {CURLE_LOGIN_DENIED, "AUTH", 535, false, MAPI_E_LOGIN_FAILURE},
      {CURLE_USE_SSL_FAILED, "EHLO", 250, false, MAPI_E_LOGIN_FAILURE},
      {CURLE_SEND_ERROR, "MAIL", 530, false, MAPI_E_LOGIN_FAILURE},
      {CURLE_SEND_ERROR, "RCPT", 550, false, MAPI_E_UNKNOWN_RECIPIENT},
      {CURLE_SEND_ERROR, "RCPT", 452, false, MAPI_E_TOO_MANY_RECIPIENTS},
      {CURLE_SEND_ERROR, "RCPT", 553, false, MAPI_E_INVALID_RECIPS},
      {CURLE_SEND_ERROR, "RCPT", 421, false, MAPI_E_FAILURE},
      {CURLE_SEND_ERROR, "MAIL", 552, false, MAPI_E_TEXT_TOO_LARGE},
      {CURLE_SEND_ERROR, "DATA", 552, true, MAPI_E_TEXT_TOO_LARGE},
      {CURLE_SEND_ERROR, "DATA", 554, false, MAPI_E_FAILURE},
      {CURLE_OUT_OF_MEMORY, "", 0, false, MAPI_E_INSUFFICIENT_MEMORY},
      {CURLE_UNSUPPORTED_PROTOCOL, "", 0, false, MAPI_E_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapSmtpFailure(c.curl, c.command, c.reply, c.data), c.rc)
        << c.curl << " " << c.command << c.reply;
  }
}

// The envelope must reach all three recipients. The headers show To and Cc only, and the blind
// copy's address appears nowhere in the content.
TEST_F(SmtpSessionTest, DeliversToEveryRecipientAndShowsNoBlindCopy) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Running());
  MailMessage m = To("ops@x.test");
  // Lines of one and two dots check that dot-stuffing is applied on sending and undone on receipt.
  m.noteText = "line one\n.\n..two\nlast";
  m.recips.push_back({MAPI_CC, "Boss", "boss@x.test"});
  m.recips.push_back({MAPI_BCC, "hidden@x.test", ""});
  ASSERT_EQ(SendVia(SettingsFor(server), m), SUCCESS_SUCCESS);
  auto mail = server.Messages();
  ASSERT_EQ(mail.size(), 1u);
  EXPECT_EQ(mail[0].from, "agent@ups.test");
  EXPECT_EQ(mail[0].to, (std::vector<std::string>{"ops@x.test", "boss@x.test", "hidden@x.test"}));
  EXPECT_EQ(mail[0].Header("To"), "ops@x.test");
  EXPECT_EQ(mail[0].Header("Cc"), "\"Boss\" <boss@x.test>");
  EXPECT_EQ(mail[0].Header("Subject"), "UPS alarm");
  EXPECT_EQ(mail[0].content.find("hidden"), std::string::npos);
  // Lines made of dots survive the SMTP end-of-data convention.
  EXPECT_EQ(mail[0].Body(), "line one\r\n.\r\n..two\r\nlast\r\n");
  ExpectWellFormed(mail[0].content);
}

TEST_F(SmtpSessionTest, AttachmentsTravelIntactAndMissingOnesStopTheMail) {
  TempDir dir;
  SmtpTestServer server;
  ASSERT_TRUE(server.Running());
  std::string binary;
  // Seven is coprime to 256, so the 5000 bytes run through every byte value.
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>(i * 7 % 256);
  WriteFileText("events.dat", binary);
  MailMessage m = To("ops@x.test");
  m.files.push_back({dir.File("events.dat"), "UPS \"event\"\r\nlog.dat"});
  ASSERT_EQ(SendVia(SettingsFor(server), m), SUCCESS_SUCCESS);
  auto mail = server.Messages();
  ASSERT_EQ(mail.size(), 1u);
  ExpectWellFormed(mail[0].content);
  const std::string& c = mail[0].content;
  // The attachment's name, with its quotes and CRLF, arrives as a percent-encoded filename; the
  // CRLF becomes one space (%20).
  size_t part = c.find("Content-Disposition: attachment;\r\n filename*=UTF-8''UPS%20%22event%22%20log.dat");
  ASSERT_NE(part, std::string::npos) << c;
  size_t start = c.find("\r\n\r\n", part) + 4;
  // The base64 part runs until the next MIME boundary line.
  size_t end = c.find("\r\n--=_vigil_", start);
  EXPECT_EQ(Base64Decode(c.substr(start, end - start)), binary);
  EXPECT_NE(mail[0].Body().find("On battery\r\n"), std::string::npos);

  // A missing file, and then a directory given as the path, must each stop the send before
  // anything is delivered, so the server still holds one message.
  m.files.push_back({dir.File("missing.dat"), ""});
  EXPECT_EQ(SendVia(SettingsFor(server), m), MAPI_E_ATTACHMENT_NOT_FOUND);
  m.files.back().path = dir.path().string();
  EXPECT_EQ(SendVia(SettingsFor(server), m), MAPI_E_ATTACHMENT_OPEN_FAILURE);
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(SmtpSessionTest, ServerRefusalsMapToTheirResults) {
  SmtpTestServer server({{"nobody@x.test"}, "ups:secret", 4000});
  ASSERT_TRUE(server.Running());
  std::string detail;
  // With no credentials, and then with a wrong password, this server refuses the send as a login
  // failure.
  EXPECT_EQ(SendVia(SettingsFor(server), To("ops@x.test")), MAPI_E_LOGIN_FAILURE);
  EXPECT_EQ(SendVia(SettingsFor(server, "user = ups\npassword = wrong\n"), To("ops@x.test")),
            MAPI_E_LOGIN_FAILURE);
  MailSettings good = SettingsFor(server, "user = ups\npassword = secret\n");
  EXPECT_EQ(SendVia(good, To("nobody@x.test"), &detail), MAPI_E_UNKNOWN_RECIPIENT);
  // The server's 550 reply code is kept in Detail for the caller.
  EXPECT_NE(detail.find("550"), std::string::npos) << detail;
  MailMessage big = To("ops@x.test");
  big.noteText = std::string(6000, 'z');
  // A 6000-character text is more than this server accepts, so the send maps to text too large.
  EXPECT_EQ(SendVia(good, big), MAPI_E_TEXT_TOO_LARGE);
  EXPECT_TRUE(server.Messages().empty());
  ASSERT_EQ(SendVia(good, To("ops@x.test")), SUCCESS_SUCCESS);
  ASSERT_EQ(server.Messages().size(), 1u);
  // The accepted message records the user it authenticated as.
  EXPECT_EQ(server.Messages()[0].auth, "ups");
}

TEST_F(SmtpSessionTest, NoPlainTextWhenTlsIsRequiredAndNoServerIsAFailure) {
  SmtpTestServer server;
  ASSERT_TRUE(server.Running());
  // The test server offers no STARTTLS: the mail must not go out in the clear.
  EXPECT_EQ(SendVia(SettingsFor(server, "tls = starttls\nuser = ups\npassword = secret\n"), To("ops@x.test")),
            MAPI_E_LOGIN_FAILURE);
  EXPECT_TRUE(server.Messages().empty());
  server.Stop();
  std::string detail;
  EXPECT_EQ(SendVia(SettingsFor(server), To("ops@x.test"), &detail), MAPI_E_FAILURE);
  // Once the server is stopped, the connect error is reported as a plain failure. Matching
  // "onnect" accepts both "connect" and "Connect".
  EXPECT_NE(detail.find("onnect"), std::string::npos) << detail;
}

TEST_F(SmtpSessionTest, SilentServerEndsInTheTransferTimeOut) {
  // A socket that listens but never answers: the connection completes, the greeting never comes.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port asks the kernel for a free port, which getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), len), 0);
  // The kernel completes connections into the backlog even though nothing ever calls accept, so
  // the client connects and then waits for a greeting that never comes.
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  MailSettings s;
  std::string error;
  // Timeouts of one second keep the test short, and the transfer timeout is the one that fires.
  ASSERT_TRUE(ParseMailSettings("server = 127.0.0.1\nport = " + std::to_string(ntohs(addr.sin_port)) +
                                    "\nconnect_timeout = 1\ntimeout = 1\n",
                                s, error));
  std::string detail;
  EXPECT_EQ(SendVia(s, To("ops@x.test"), &detail), MAPI_E_FAILURE);
  EXPECT_NE(detail.find("timed out"), std::string::npos) << detail;
  ::close(fd);
}

}  // namespace
