/*
 * Turns a record into a finished mail message. The constructor does the work of the whole job: it
 * loads the mail form, compiles its merge plan, parses the attachment patterns and opens the mail
 * module. For each record, message merges the text, gathers the PDF and the named files, and
 * builds the result. LaterSink and LaterWork call the same steps singly, the text and names while
 * the record is at hand, the files and the build once the PDF exists.
 */
#include "tools/print/record_mail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/locations.h"
#include "datafiles/text_file.h"
#include "output/form_fit.h"
#include "platform/code_page.h"
#include "platform/files.h"
#include "platform/write_all.h"
#include "tools/print/job_errors.h"
#include "tools/print/print_run.h"
#ifdef TABULON_WITH_PDF
#include "tools/print/print_pdf.h"
#endif

namespace tabulon::print {

namespace {

// The largest file attached: a message far beyond what mail systems take.
constexpr off_t kMostAttached = 64 << 20;

// A pattern of --attach or --attach-pdf, parsed as --split's.
SplitPattern attachPattern(const char* option, const std::string& text,
                           const FieldCatalog& catalog) {
  SplitPattern pattern;
  if (const std::string problem = parseSplitPattern(text, catalog, pattern); !problem.empty())
    throw UsageError(std::string(option) + " " + text + ": " + problem);
  return pattern;
}

}  // namespace

int readRecordFile(const std::string& path, size_t typedFolders, std::string& bytes,
                   std::string& why) {
  size_t at = 0;
  // typedStart sets at to where the walk begins. The folders before it are opened in one go, and
  // links among them are followed.
  const std::string typed = typedStart(path, typedFolders, at);
  int fd = ::open(typed.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  for (;;) {
    const size_t end = path.find('/', at);
    // With no slash left, end is npos and the rest is taken. A walk over "a/b.txt" from 0 opens
    // "a" as a folder, moves at to 2 and opens "b.txt" for reading.
    const std::string name = path.substr(at, end - at);
    const bool last = end == std::string::npos;
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type check after the loop refuses both.
    const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY;
    // An empty name, from a doubled or trailing slash, or "." stays in the same folder. A path
    // ending in a slash thus arrives as a folder and is refused below.
    const int next = name.empty() || name == "."
                         ? ::dup(fd)
                         : ::openat(fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    // Saved before fstatat and close can change it.
    const int err = errno;
    struct stat st;
    // The errno does not single out a link: with O_DIRECTORY a link gives ENOTDIR, just as a plain
    // file does. So the name itself is looked at.
    const bool link = next < 0 && ::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode);
    ::close(fd);
    if (next < 0) {
      if (!link) return err;
      why = path.substr(0, end) + " is a link, and links are not followed";
      return kSplitRefused;
    }
    fd = next;
    if (last) break;
    at = end + 1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostAttached) {
    ::close(fd);
    why = path + (S_ISREG(st.st_mode) ? " is larger than 64 MiB" : " is no regular file");
    return kSplitRefused;
  }
  bytes.clear();
  const int err = readAll(fd, bytes);
  ::close(fd);
  return err;
}

RecordMail::RecordMail(const PrintOptions& options, JobFiles& job) : options_(options), job_(job) {
  const std::string name = formFileName(options.mail);
  TextFile file = onFile(name, [&] { return TextFile::openForInput(name, kLocOutOpenForm); });
  onFile(name, [&] {
    form_.load(file, false, kLocFormRead, true);
    return 0;
  });
  closeAllFiles(kLocOutOpenForm);
  job.paths.push_back(resolveDosName(name, kLocOutOpenForm).path());
  // The order is fixed: the references come from the loaded form, and the plan is compiled from
  // them after prepareSelection. The criteria are empty, as the mail form selects no records.
  ReferenceList references = collectReferences(form_, job.catalog.fieldCount);
  SelectionCriteria none;
  prepareSelection(job.catalog, false, references, none);
  merge_ = compileMergePlan(form_, references, job.catalog);
  if (!options.attachPdf.empty())
    pdfName_ = attachPattern("--attach-pdf", options.attachPdf, job.catalog);
  for (const std::string& pattern : options.attach)
    attach_.push_back(attachPattern("--attach", pattern, job.catalog));
  std::string error;
  if (!mailer_.open(error)) {
    throw CommandFailed{"--mail needs the mail module " TABULON_MAIL_MODULE_FILE
                        " beside tabulon-print or in ../lib/tabulon: " +
                            error,
                        {}};
  }
}

// merged_ is overwritten for each record, so two calls on one object must not overlap.
bool RecordMail::text(const DataRecord& record, MailText& out, std::string& why) {
  mergeByPlan(merge_, record, merged_);
  std::vector<std::string> lines;
  for (int i = 1; i <= merged_.count; ++i)
    lines.push_back(activeCodePage().toUtf8(merged_.line(i)));
  // An empty why means success. It is set either way, so callers need not clear it.
  why = mailText(lines, out);
  return why.empty();
}

std::string RecordMail::pdfName(const DataRecord& record, long long position) const {
  return splitName(pdfName_, record, position);
}

std::vector<std::string> RecordMail::filesToAttach(const DataRecord& record,
                                                   long long position) const {
  std::vector<std::string> paths;
  for (const SplitPattern& pattern : attach_)
    paths.push_back(splitName(pattern, record, position));
  return paths;
}

std::vector<MailAttachment> RecordMail::readFiles(const std::vector<std::string>& paths,
                                                  long long entry) const {
  std::vector<MailAttachment> files;
  // paths[k] belongs to attach_[k], whose typedFolders governs the walk, so the list must come
  // from filesToAttach with its order and length unchanged.
  for (size_t k = 0; k < paths.size(); ++k) {
    const std::string& path = paths[k];
    MailAttachment& file = files.emplace_back();
    const size_t slash = path.rfind('/');
    // "out/a.txt" is attached as "a.txt", and the content type is judged by that short name.
    file.fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    file.contentType = contentTypeOf(file.fileName);
    std::string refusal;
    const int err = readRecordFile(path, attach_[k].typedFolders, file.data, refusal);
    if (err == kSplitRefused) throw RecordRefused{{entry, {}, refusal}};
    if (err != 0) {
      throw RecordRefused{{entry, {}, path + ": " + std::strerror(err) + ", to be attached"}};
    }
  }
  return files;
}

bool RecordMail::message(const DataRecord& record, long long position, long long entry,
                         std::string_view document, std::string& message, std::string& why) {
  MailText mail;
  // The text comes first, so a record with a bad header fails before a PDF is drawn or a file
  // read.
  if (!text(record, mail, why)) return false;
  std::vector<MailAttachment> attachments;
#ifdef TABULON_WITH_PDF
  // The PDF stands ahead of the files, the same order as in LaterWork::done.
  if (attachesPdf()) {
    MailAttachment& pdf = attachments.emplace_back();
    pdf.fileName = pdfName(record, position);
    pdf.contentType = "application/pdf";
    pdf.data = recordPdf(pdf_, options_, job_, document, position);
  }
#else
  (void)document;
#endif
  for (MailAttachment& file : readFiles(filesToAttach(record, position), entry))
    attachments.push_back(std::move(file));
  return build(mail, attachments, message, why);
}

}  // namespace tabulon::print
