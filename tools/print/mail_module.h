// The mail module (tabulon-mail-module.so): builds a record's e-mail as a
// MIME message. tabulon-print opens it with dlopen only for --mail, so that
// its other jobs load none of the mail libraries. The one entry takes a
// plain struct and lets no C++ exception or object cross.
#pragma once

#include <stddef.h>

extern "C" {

#define TABULON_MAIL_MODULE_ABI 1
#define TABULON_MAIL_MODULE_FILE "tabulon-mail-module.so"
#define TABULON_MAIL_MODULE_ENTRY "tabulon_mail_module_build"

enum TabulonMailStatus {
  TABULON_MAIL_DONE = 0,
  TABULON_MAIL_REFUSED = 1,  // the record's message cannot be made; `message` says why
  TABULON_MAIL_FAILED = 2,   // `message` says why
};

// A header line of the mail form: its name (To, Cc, Bcc, From, Reply-To,
// Subject) and its value in UTF-8.
struct TabulonMailHeader {
  const char* name;
  const char* value;
};

struct TabulonMailAttachment {
  const char* fileName;     // UTF-8, no folders
  const char* contentType;  // such as "application/pdf"
  const char* data;
  size_t size;
};

struct TabulonMail {
  int abi;  // TABULON_MAIL_MODULE_ABI
  const struct TabulonMailHeader* headers;
  int headerCount;
  const char* body;  // UTF-8 lines ended by LF
  size_t bodySize;
  const struct TabulonMailAttachment* attachments;
  int attachmentCount;
  long long date;  // seconds since 1970, for the Date header
  // The message's bytes, in pieces, lines ended by LF; 0 when they could
  // not be taken.
  void* context;
  int (*write)(void* context, const char* data, size_t size);
  // Filled in by the module.
  char message[1024];
};

// Builds the message; a TabulonMailStatus.
int tabulon_mail_module_build(struct TabulonMail* mail);
typedef int (*TabulonMailModuleBuild)(struct TabulonMail* mail);
}
