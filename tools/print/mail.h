// --mail: a record's e-mail, from the mail form merged with the record, and
// its sending to the mail system's sendmail command.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/print/mail_module.h"
#include "tools/print/per_record.h"

namespace tabulon::print {

// The headers a mail form may give, as they are spelled in the message.
inline constexpr const char* kMailHeaders[] = {"To", "Cc", "Bcc", "Subject", "From", "Reply-To"};

// A message as the mail form gives it: its headers (name, UTF-8 value) and
// its body.
struct MailText {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // UTF-8 lines, each ended by LF
};

// The merged lines of the mail form (UTF-8) as a message: its lines up to
// the first empty one are header lines ("Name: value", a line beginning
// with a blank going on with the one before), the rest is the body, each
// line's trailing blanks dropped. Why they are no message, or empty.
std::string mailText(const std::vector<std::string>& lines, MailText& out);

// A file attached to a message.
struct MailAttachment {
  std::string fileName;
  std::string contentType;
  std::string data;
};

// The content type of a file by its extension (application/octet-stream
// for one not known).
std::string contentTypeOf(std::string_view fileName);

// The messages of a job: built by the mail module, handed to the sendmail
// command.
class Mailer {
 public:
  // Loads the mail module: false with `error` saying why.
  bool open(std::string& error);
  // The record's message into `message`: TABULON_MAIL_DONE, or why not in
  // `why`.
  int build(const MailText& text, const std::vector<MailAttachment>& attachments,
            std::string& message, std::string& why) const;
  // The command a message is handed to: TABULON_SENDMAIL through /bin/sh
  // when it is set, else sendmail -t -oi.
  static std::vector<std::string> sendmailCommand();
  // Hands `message` to the command on its standard input, as runCommand.
  static CommandEnd send(std::string_view message);

 private:
  TabulonMailModuleBuild build_ = nullptr;
};

}  // namespace tabulon::print
