/*
 * Collects the recipients and attachments of one e-mail, then sends them through the SMTP session
 * named in the mail settings. Send wraps SendMail so that running out of memory returns 0 instead
 * of throwing. SendMail checks for a mail system, initializes it, requires at least one recipient,
 * loads the settings, logs on and sends, in that order. The first step that fails stops the send
 * and is recorded by Fail as the failure text.
 */
#include "core/mail_paging/mapi_mail.h"

#include <unistd.h>

#include <new>

#include "core/base/ktdiag.h"
#include "platform/clock.h"
#include "platform/smtp_session.h"

MapiMail::MapiMail() = default;

MapiMail::~MapiMail() = default;

int MapiMail::AddRecipient(const char* name, const char* address, int bcc) {
  // The limit is checked first, so once 10 are held further calls return 0 even with valid
  // arguments.
  if (recipients_.size() >= static_cast<size_t>(kMaxRecipients)) return 0;
  if (name == nullptr) return 0;
  // No mail system on this computer: nothing can be resolved or sent.
  if (!platform::MailSystemPresent()) return 0;
  try {
    platform::MailRecipient r;
    r.recipClass = bcc ? platform::MAPI_BCC : platform::MAPI_TO;
    r.name = name;
    r.address = address != nullptr ? address : "";
    recipients_.push_back(std::move(r));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int MapiMail::AddBccRecipient(const char* name, const char* address) {
  return AddRecipient(name, address, 1);
}

int MapiMail::AddAttachment(const char* fileName, const char* displayName) {
  if (attachments_.size() >= static_cast<size_t>(kMaxAttachments)) return 0;
  if (fileName == nullptr || fileName[0] == '\0') return 0;
  // One extra byte leaves room for the terminator, so the directory may fill the full 4095
  // characters.
  char cwd[kMaxPathLength + 1];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return 0;
  try {
    std::string path = cwd;
    path += '/';
    path += fileName;
    // The check applies to the joined path: a 4090-character directory plus '/' and a 5-character
    // name gives 4096, which is rejected.
    if (path.size() > kMaxPathLength) return 0;
    platform::MailAttachment a;
    a.path = std::move(path);
    a.fileName = displayName != nullptr ? displayName : "";
    if (a.fileName.empty()) {
      std::string name = fileName;
      size_t slash = name.find_last_of('/');
      // With no display name, only the last path part is shown; for example "logs/a.txt" is shown
      // as "a.txt".
      a.fileName = slash == std::string::npos ? name : name.substr(slash + 1);
    }
    attachments_.push_back(std::move(a));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void MapiMail::Fail(const char* step, unsigned long code, const std::string& detail) {
  // For example, Fail("logon", 5, "refused") gives "logon failed (5): refused".
  failure_ = std::string(step) + " failed (" + std::to_string(code) + ")";
  if (!detail.empty()) failure_ += ": " + detail;
  Diag() << "MapiMail: " << failure_ << kendl;
}

int MapiMail::Send(const char* subject, const char* text) {
  // Cleared first so that a send that goes through leaves the failure text empty.
  failure_.clear();
  try {
    return SendMail(subject, text);
  } catch (const std::bad_alloc&) {
    try {
      Fail("send", platform::MAPI_E_INSUFFICIENT_MEMORY, "out of memory");
    } catch (const std::bad_alloc&) {
      // If building the text itself runs out of memory, the failure text is left empty rather than
      // half built.
      failure_.clear();
    }
    return 0;
  }
}

int MapiMail::SendMail(const char* subject, const char* text) {
  if (!platform::MailSystemPresent()) {
    Fail("mail system", platform::MAPI_E_NOT_SUPPORTED, "no SMTP in the mail library");
    return 0;
  }
  if (platform::MailInitialize() != platform::SUCCESS_SUCCESS) {
    Fail("initialize", platform::MAPI_E_FAILURE, "");
    return 0;
  }
  if (recipients_.empty()) {
    Fail("send", platform::MAPI_E_INVALID_RECIPS, "no recipient");
    return 0;
  }

  platform::MailMessage message;
  message.subject = subject != nullptr ? subject : "";
  message.noteText = text != nullptr ? text : "";
  // The held recipients and attachments are copied into the message, so they stay in place for a
  // later Send.
  message.recips = recipients_;
  message.files = attachments_;

  platform::MailSettings settings;
  std::string error;
  if (platform::LoadMailSettings(settings, error) == platform::MailSettingsSource::kInvalid) {
    Fail("mail settings", platform::MAPI_E_LOGIN_FAILURE, error);
    return 0;
  }
  platform::SmtpSession session;
  unsigned long rc = session.Logon(settings);
  if (rc != platform::SUCCESS_SUCCESS) {
    Fail("logon", rc, session.Detail());
    return 0;
  }
  rc = session.Send(message, platform::Now());
  if (rc != platform::SUCCESS_SUCCESS) {
    Fail("send", rc, session.Detail());
    return 0;
  }
  session.Logoff();
  return 1;
}

void MapiMail::ClearRecipients() {
  recipients_.clear();
}

void MapiMail::ClearAttachments() {
  attachments_.clear();
}
