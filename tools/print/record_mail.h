// --mail for each record: the mail form merged with it, the attachments
// read or drawn, the message built (tools/print/mail.h), ready to be sent,
// written as a split file or shown by a dry run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/form_template.h"
#include "output/field_references.h"
#include "output/merge_plan.h"
#include "output/record_selection.h"
#include "tools/print/job_input.h"
#include "tools/print/mail.h"
#include "tools/print/per_record.h"
#include "tools/print/print_options.h"
#ifdef TABULON_WITH_PDF
#include "pdf/pdf_module.h"
#endif

namespace tabulon::print {

class RecordMail {
 public:
  // The mail form read and its misfits refused, the attachment patterns
  // parsed, the mail module opened (a UsageError, a FileError, or a
  // CommandFailed when the module is missing). The mail form joins the
  // job's input files.
  RecordMail(const PrintOptions& options, JobFiles& job);
#ifdef TABULON_WITH_PDF
  void setPdfModule(TabulonPdfModuleWrite module) {
    pdf_ = module;
  }
#endif
  // The record's message into `message`; false with `why` when it cannot be
  // made (a header line that is none, an address that is malformed): a
  // failure of the record, as a failing command. An attachment that cannot
  // be read stops the job (RecordRefused). `position` is the record's place
  // in the run ({#}), `entry` its index entry, `document` its output of FORM.
  bool message(const DataRecord& record, long long position, long long entry,
               std::string_view document, std::string& message, std::string& why);

  // The steps of `message` apart, for a message whose PDF is drawn after
  // the run: the text (false with `why`), the names of the PDF and of the
  // files to attach, the files read (RecordRefused for one that cannot be),
  // the message built (false with `why`).
  bool text(const DataRecord& record, MailText& out, std::string& why);
  bool attachesPdf() const {
    return !options_.attachPdf.empty();
  }
  std::string pdfName(const DataRecord& record, long long position) const;
  std::vector<std::string> filesToAttach(const DataRecord& record, long long position) const;
  std::vector<MailAttachment> readFiles(const std::vector<std::string>& paths,
                                        long long entry) const;
  bool build(const MailText& text, const std::vector<MailAttachment>& attachments,
             std::string& message, std::string& why) const {
    return mailer_.build(text, attachments, message, why) == TABULON_MAIL_DONE;
  }

 private:
  const PrintOptions& options_;
  const JobFiles& job_;
  FormTemplate form_;
  MergePlan merge_;
  MergedRecord merged_;
  SplitPattern pdfName_;
  std::vector<SplitPattern> attach_;
  Mailer mailer_;
#ifdef TABULON_WITH_PDF
  TabulonPdfModuleWrite pdf_ = nullptr;
#endif
};

// Reads the file `path` whole, its folders past the first `typedFolders`
// walked without following a link: 0, an errno, or kSplitRefused with `why`
// (a link, no regular file).
int readRecordFile(const std::string& path, size_t typedFolders, std::string& bytes,
                   std::string& why);

}  // namespace tabulon::print
