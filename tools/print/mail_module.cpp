// The mail module: a record's e-mail built with GMime. Non-ASCII header
// text (the subject, the display names) is encoded as RFC 2047 has it, the
// body is UTF-8 text, attachments are base64.
#include "tools/print/mail_module.h"

#include <gmime/gmime.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Takes ownership of a GObject reference and drops it at the end of scope.
template <class T>
struct Ref {
  T* p = nullptr;
  // Adds no reference of its own, so it must be given one that the caller owns, such as the result
  // of a _new function. A borrowed pointer, as internet_address_list_get_address returns, would be
  // dropped once too often.
  explicit Ref(T* object) : p(object) {}
  ~Ref() {
    if (p != nullptr) g_object_unref(p);
  }
  // A copy would drop the same reference a second time.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
};

bool isAtomChar(unsigned char c) {
  if (c >= 0x80) return true;  // UTF-8, as an internationalised address has it
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the string's ending NUL, so a zero byte has to be ruled out apart.
  return std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr && c != '\0';
}

// An address's own part, local@domain, as a mail system takes it: no
// quoted local parts, no address literals, no empty labels.
bool wellFormedAddress(const std::string& addr) {
  const size_t at = addr.find('@');
  // Refuses an address with no @, with nothing before or after it, or with a second one. The calls
  // of front and back below rely on both halves being non-empty.
  if (at == std::string::npos || at == 0 || at + 1 >= addr.size() ||
      addr.find('@', at + 1) != std::string::npos) {
    return false;
  }
  const std::string local = addr.substr(0, at);
  const std::string domain = addr.substr(at + 1);
  if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos)
    return false;
  for (char c : local) {
    if (c != '.' && !isAtomChar(static_cast<unsigned char>(c))) return false;
  }
  size_t start = 0;
  for (;;) {
    // For the last label dot is npos, and substr cuts the huge count at the end of the string.
    // "a.example" gives "a" (start 0, dot 1), then "example" (start 2, no dot). A trailing dot
    // leaves start at the string's size, which gives an empty label and a refusal. A domain of one
    // label passes.
    const size_t dot = domain.find('.', start);
    const std::string label = domain.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const auto b = static_cast<unsigned char>(c);
      if (!(b >= 0x80 || std::isalnum(b) || b == '-')) return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

// Text longer than the message field is cut to fit, its ending NUL included.
void fail(TabulonMail* mail, const std::string& text) {
  std::snprintf(mail->message, sizeof mail->message, "%s", text.c_str());
}

// The addresses of a header into the message's list of that kind; false
// with the message set when one is malformed. `domain` takes the first
// address's domain when it is empty.
bool addAddresses(TabulonMail* mail, GMimeMessage* message, GMimeAddressType type,
                  const char* header, const char* value, std::string& domain) {
  InternetAddressList* parsed = internet_address_list_parse(nullptr, value);
  const int n = parsed == nullptr ? 0 : internet_address_list_length(parsed);
  // The parser may give no list or an empty one; both come here, before the list has an owner, so
  // it is dropped by hand.
  if (n == 0) {
    if (parsed != nullptr) g_object_unref(parsed);
    // A header left empty by the record names no one.
    if (value[strspn(value, " \t")] == '\0') return true;
    fail(mail, std::string(header) + ": \"" + value + "\" is no address");
    return false;
  }
  Ref<InternetAddressList> owned(parsed);
  for (int i = 0; i < n; ++i) {
    InternetAddress* address = internet_address_list_get_address(parsed, i);
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) {
      fail(mail, std::string(header) + ": \"" + value + "\" holds a group, not addresses");
      return false;
    }
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    // Past this check the address holds exactly one @, which the strchr below relies on.
    if (addr == nullptr || !wellFormedAddress(addr)) {
      fail(mail, std::string(header) + ": \"" + (addr == nullptr ? value : addr) +
                     "\" is no well-formed address");
      return false;
    }
    if (domain.empty()) domain = std::strchr(addr, '@') + 1;
    // A display name beyond ASCII encoded as UTF-8, as the record holds it.
    internet_address_set_charset(address, "utf-8");
  }
  // Appended only after the loop has passed each address, so a refused header adds none. The
  // message's list takes its own references, and those of the parsed list go with owned.
  internet_address_list_append(g_mime_message_get_addresses(message, type), parsed);
  return true;
}

// The caller owns the part returned. The content goes in before the transfer encoding is chosen,
// because GMime picks the encoding by scanning the bytes: plain ASCII can stay as it is, other
// text is encoded to fit 7-bit transport.
GMimeObject* textPart(const char* body, size_t size) {
  GMimePart* part = g_mime_part_new_with_type("text", "plain");
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset", "utf-8");
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(body, size));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.p);
  g_mime_part_set_content_encoding(
      part, g_mime_part_get_best_content_encoding(part, GMIME_ENCODING_CONSTRAINT_7BIT));
  return GMIME_OBJECT(part);
}

GMimeObject* attachmentPart(const TabulonMailAttachment& a) {
  std::string type = a.contentType;
  const size_t slash = type.find('/');
  // Taken before type is cut down to its first half. "application/pdf" has its slash at 11 and
  // gives "application" and "pdf"; a type without a slash becomes application/octet-stream.
  const std::string subtype = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
  type = slash == std::string::npos ? "application" : type.substr(0, slash);
  GMimePart* part = g_mime_part_new_with_type(type.c_str(), subtype.c_str());
  g_mime_object_set_disposition(GMIME_OBJECT(part), GMIME_DISPOSITION_ATTACHMENT);
  g_mime_part_set_filename(part, a.fileName);
  // The name beyond ASCII in UTF-8, as the record holds it.
  GMimeObject* object = GMIME_OBJECT(part);
  // GMime keeps the file name twice, as filename in the disposition and as name in the content
  // type. Both lists are tried for both names, and a name that a list lacks is skipped.
  for (GMimeParamList* list :
       {g_mime_content_disposition_get_parameters(g_mime_object_get_content_disposition(object)),
        g_mime_content_type_get_parameters(g_mime_object_get_content_type(object))}) {
    for (const char* name : {"filename", "name"}) {
      if (GMimeParam* param = g_mime_param_list_get_parameter(list, name))
        g_mime_param_set_charset(param, "utf-8");
    }
  }
  Ref<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(a.data, a.size));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.p, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.p);
  // Base64 gives back the file's exact bytes, whatever line ends the message is written with.
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  return GMIME_OBJECT(part);
}

int build(TabulonMail* mail) {
  // A static's initializer runs once per process, so GMime is started by the first message and not
  // again.
  static const bool started = [] {
    g_mime_init();
    return true;
  }();
  (void)started;
  Ref<GMimeMessage> message(g_mime_message_new(TRUE));
  std::string domain;
  std::string fromDomain;
  for (int h = 0; h < mail->headerCount; ++h) {
    const TabulonMailHeader& header = mail->headers[h];
    struct Kind {
      const char* name;
      GMimeAddressType type;
    };
    static const Kind kinds[] = {
        {"To", GMIME_ADDRESS_TYPE_TO},
        {"Cc", GMIME_ADDRESS_TYPE_CC},
        {"Bcc", GMIME_ADDRESS_TYPE_BCC},
        {"From", GMIME_ADDRESS_TYPE_FROM},
        {"Reply-To", GMIME_ADDRESS_TYPE_REPLY_TO},
    };
    // Names are compared without regard to case. A repeated address header adds its addresses to
    // those before it.
    if (::strcasecmp(header.name, "Subject") == 0) {
      g_mime_message_set_subject(message.p, header.value, "utf-8");
      continue;
    }
    bool known = false;
    for (const Kind& kind : kinds) {
      if (::strcasecmp(header.name, kind.name) != 0) continue;
      known = true;
      // From fills its own domain; the other kinds share one, Reply-To included, and the first
      // address among them in the form's order sets it.
      std::string& taken = kind.type == GMIME_ADDRESS_TYPE_FROM ? fromDomain : domain;
      if (!addAddresses(mail, message.p, kind.type, kind.name, header.value, taken))
        return TABULON_MAIL_REFUSED;
    }
    if (!known) {
      fail(mail, std::string(header.name) + ": no header of a message here");
      return TABULON_MAIL_REFUSED;
    }
  }
  {
    // Empty To, Cc and Bcc headers pass addAddresses, so only this count catches a message
    // addressed to no one. From and Reply-To do not count.
    Ref<InternetAddressList> recipients(g_mime_message_get_all_recipients(message.p));
    if (recipients.p == nullptr || internet_address_list_length(recipients.p) == 0) {
      fail(mail, "no address in To, Cc or Bcc");
      return TABULON_MAIL_REFUSED;
    }
  }
  GDateTime* date = g_date_time_new_from_unix_local(mail->date);
  g_mime_message_set_date(message.p, date);
  g_date_time_unref(date);
  // The sender's domain names the message, else the first recipient's.
  const std::string& idDomain = fromDomain.empty() ? domain : fromDomain;
  char* id = g_mime_utils_generate_message_id(idDomain.c_str());
  g_mime_message_set_message_id(message.p, id);
  g_free(id);

  Ref<GMimeObject> text(textPart(mail->body, mail->bodySize));
  if (mail->attachmentCount == 0) {
    g_mime_message_set_mime_part(message.p, text.p);
  } else {
    Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.p, text.p);
    for (int a = 0; a < mail->attachmentCount; ++a) {
      // The multipart takes its own reference, so this one can go at the end of each round.
      Ref<GMimeObject> part(attachmentPart(mail->attachments[a]));
      g_mime_multipart_add(mixed.p, part.p);
    }
    g_mime_message_set_mime_part(message.p, GMIME_OBJECT(mixed.p));
  }
  Ref<GMimeStream> out(g_mime_stream_mem_new());
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_UNIX);
  const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message.p), format, out.p);
  g_mime_format_options_free(format);
  if (written < 0) {
    fail(mail, "the message could not be written");
    return TABULON_MAIL_FAILED;
  }
  // The array belongs to the stream, so its bytes must be handed over while out lives. They go in
  // a single piece.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.p));
  if (!mail->write(mail->context, reinterpret_cast<const char*>(bytes->data), bytes->len)) {
    fail(mail, "the message could not be taken");
    return TABULON_MAIL_FAILED;
  }
  return TABULON_MAIL_DONE;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tabulon_mail_module_build(TabulonMail* mail) {
  mail->message[0] = '\0';
  // Checked before any other field is read, since a caller built for another ABI may lay out the
  // struct differently.
  if (mail->abi != TABULON_MAIL_MODULE_ABI) {
    fail(mail, "the mail module was built for another tabulon-print");
    return TABULON_MAIL_FAILED;
  }
  // The strings built here can throw, for one when memory runs out, and no exception may cross the
  // C entry.
  try {
    return build(mail);
  } catch (...) {
    fail(mail, "the mail module failed");
    return TABULON_MAIL_FAILED;
  }
}
