/*
 * Makes a mail from the lines of a filled form and hands it to a sendmail command. mailText splits
 * the lines into headers and body, Mailer::build passes these and the attachments to a module
 * loaded at run time, which writes the message back through a callback, and Mailer::send gives
 * that message to the command. open must have succeeded before build, which calls the entry it
 * found.
 */
#include "tools/print/mail.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "tools/print/pdf_module_loader.h"

namespace tabulon::print {

namespace {

// A line of blanks and tabs alone becomes empty, so mailText takes it as the end of the headers.
std::string trimmedEnd(std::string_view line) {
  const size_t end = line.find_last_not_of(" \t");
  return std::string(end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1));
}

// The context is the message string set in build, so the module's pieces are joined in the order
// it writes them.
int takeBytes(void* context, const char* data, size_t size) {
  static_cast<std::string*>(context)->append(data, size);
  return 1;
}

}  // namespace

// Returns an empty string on success, otherwise what is wrong with which line, counted from 1.
std::string mailText(const std::vector<std::string>& lines, MailText& out) {
  out = {};
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    const std::string line = trimmedEnd(lines[i]);
    if (line.empty()) break;
    const std::string where = "the mail form's line " + std::to_string(i + 1);
    if (line[0] == ' ' || line[0] == '\t') {
      if (out.headers.empty()) return where + " goes on with no header before it";
      const size_t text = line.find_first_not_of(" \t");
      // The leading blanks shrink to one space: Subject: Report followed by an indented "for May"
      // gives "Report for May".
      out.headers.back().second += " " + line.substr(text);
      continue;
    }
    const size_t colon = line.find(':');
    const char* name = nullptr;
    if (colon != std::string::npos) {
      for (const char* known : kMailHeaders) {
        // The lengths must agree, so "Subject :" with a blank before the colon is refused. The
        // spelling kept is that of kMailHeaders, whatever case the form used.
        if (std::string_view(known).size() == colon &&
            ::strncasecmp(line.c_str(), known, colon) == 0) {
          name = known;
        }
      }
    }
    if (name == nullptr) {
      return where + " is no header line: To:, Cc:, Bcc:, Subject:, From: or Reply-To:, " +
             "then an empty line before the text";
    }
    if (std::string_view(name) == "Subject") {
      for (const auto& [given, value] : out.headers) {
        if (given == "Subject") return where + " gives a second Subject:";
      }
    }
    const size_t text = line.find_first_not_of(" \t", colon + 1);
    out.headers.emplace_back(name, text == std::string::npos ? std::string() : line.substr(text));
  }
  // The body without the empty line after the headers and the empty lines
  // at its end.
  size_t end = lines.size();
  // Line i is the empty separator. For To:, empty, Hello, empty, empty, i is 1 and end falls from
  // 5 to 3, so the body is Hello alone.
  while (end > i + 1 && trimmedEnd(lines[end - 1]).empty())
    --end;
  for (size_t b = i + 1; b < end; ++b)
    out.body += trimmedEnd(lines[b]) + "\n";
  return {};
}

std::string contentTypeOf(std::string_view fileName) {
  const size_t dot = fileName.rfind('.');
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : fileName.substr(dot + 1);
  static constexpr struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {"pdf", "application/pdf"}, {"txt", "text/plain"},      {"csv", "text/csv"},
      {"html", "text/html"},      {"png", "image/png"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},     {"zip", "application/zip"},
  };
  for (const auto& t : kTypes) {
    // The view need not end in a zero byte, so equal sizes are required before strncasecmp. Only
    // the part after the last dot counts: A.PDF is a PDF, a.tar.gz falls through to the general
    // type.
    if (extension.size() == std::string_view(t.extension).size() &&
        ::strncasecmp(extension.data(), t.extension, extension.size()) == 0) {
      return t.type;
    }
  }
  return "application/octet-stream";
}

bool Mailer::open(std::string& error) {
  build_ = reinterpret_cast<TabulonMailModuleBuild>(
      loadModuleEntry(TABULON_MAIL_MODULE_FILE, TABULON_MAIL_MODULE_ENTRY, error));
  return build_ != nullptr;
}

int Mailer::build(const MailText& text, const std::vector<MailAttachment>& attachments,
                  std::string& message, std::string& why) const {
  // The entries hold pointers into text and attachments, not copies, so both must stay unchanged
  // until build_ returns.
  std::vector<TabulonMailHeader> headers;
  for (const auto& [name, value] : text.headers)
    headers.push_back({name.c_str(), value.c_str()});
  std::vector<TabulonMailAttachment> files;
  for (const MailAttachment& a : attachments)
    files.push_back({a.fileName.c_str(), a.contentType.c_str(), a.data.data(), a.data.size()});
  TabulonMail mail{};
  mail.abi = TABULON_MAIL_MODULE_ABI;
  mail.headers = headers.data();
  mail.headerCount = static_cast<int>(headers.size());
  mail.body = text.body.data();
  mail.bodySize = text.body.size();
  mail.attachments = files.data();
  mail.attachmentCount = static_cast<int>(files.size());
  mail.date = static_cast<long long>(std::time(nullptr));
  // takeBytes only appends, so what an earlier build left has to go first.
  message.clear();
  mail.context = &message;
  mail.write = &takeBytes;
  const int status = build_(&mail);
  why = mail.message;
  return status;
}

std::vector<std::string> Mailer::sendmailCommand() {
  const char* given = std::getenv("TABULON_SENDMAIL");
  // Run by the shell, so the setting may carry its own arguments; -t and -oi are not added to it.
  if (given != nullptr && *given != '\0') return {"/bin/sh", "-c", given};
  // On the PATH, else where the mail systems put it: the PATH of a
  // scheduled job often leaves their folders out.
  std::vector<std::string> folders;
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  for (size_t at = 0; at <= path.size();) {
    const size_t colon = std::min(path.find(':', at), path.size());
    // Empty items are skipped: /bin::/usr/bin gives two folders. This also keeps folder[0] below
    // valid.
    if (colon > at) folders.push_back(path.substr(at, colon - at));
    at = colon + 1;
  }
  folders.insert(folders.end(), {"/usr/sbin", "/usr/lib"});
  for (const std::string& folder : folders) {
    const std::string program = folder + "/sendmail";
    // Relative folders are passed over, so the choice does not depend on the current directory.
    // With -t sendmail takes the recipients from the headers, and with -oi a line holding a single
    // dot does not end the message.
    if (folder[0] == '/' && ::access(program.c_str(), X_OK) == 0) return {program, "-t", "-oi"};
  }
  return {"sendmail", "-t", "-oi"};
}

CommandEnd Mailer::send(std::string_view message) {
  return runCommand(sendmailCommand(), message, {});
}

}  // namespace tabulon::print
