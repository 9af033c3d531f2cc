// Fuzz target: one input is read as a header file, a form file (cut and
// uncut), a data file and an index file. Whatever the bytes, the readers give
// values or a Failure, never a crash; a form without line feeds in its lines
// survives a save and a load unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "platform/files.h"

namespace {

using namespace tabulon;

// Runs its body once per process: later inputs find the flag set and reuse the directory, so the
// relative names below keep resolving there. mkdtemp writes the final name into its argument,
// hence a writable array.
void enterScratchDirectory() {
  static bool done = false;
  if (done) return;
  char tmpl[] = "/tmp/tabulon-fuzz-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr || ::chdir(tmpl) != 0) std::abort();
  done = true;
}

// Truncation matters because the same names are rewritten for each input: a shorter one must not
// keep the tail of a longer one before it.
void put(const char* name, const uint8_t* data, size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void closeQuietly() {
  try {
    closeAllFiles(0);
  } catch (const Failure&) {
  }
}

// The catalog is declared outside the try so that it can be checked after a Failure too: a load
// broken off halfway must still leave a consistent catalog.
void readHeader() {
  FieldCatalog catalog;
  std::string name;
  try {
    TextFile f = TextFile::openForInput("FUZZ.HDR", 1);
    catalog.load(f, "FUZZ", name, kLocHeaderRead);
  } catch (const Failure& f) {
    if (f.code != kErrInputPastEnd && f.code != kErrOverflow && f.code != kErrSubscript)
      std::abort();
  }
  closeQuietly();
  if (catalog.fieldCount < 0 || catalog.fieldCount > kMaxFields) std::abort();
  // Slots above fieldCount must be blank, so a field read only in part may not leave its name or
  // length behind.
  for (int i = catalog.fieldCount + 1; i <= kMaxFields; ++i) {
    if (!catalog.fieldName[i].empty() || catalog.fieldLength[i] != 0) std::abort();
  }
}

// Nothing here catches a Failure, so one thrown by a load or save ends the run: a form must be
// readable from any bytes.
void readForm() {
  for (bool cut : {false, true}) {
    FormTemplate form;
    TextFile f = TextFile::openForInput("FUZZ.FRM", 1);
    form.load(f, cut, kLocFormRead);
    closeQuietly();
    for (int i = 1; i <= kFormLines; ++i) {
      size_t limit = cut ? static_cast<size_t>(kLineWidth) : kMaxTextLine;
      if (form.formLine[i].size() > limit) std::abort();
    }
    TextFile out = TextFile::openForOutput("COPY.FRM", 1);
    form.save(out, kLocFormWrite);
    out.close(1);
    FormTemplate back;
    f = TextFile::openForInput("COPY.FRM", 1);
    back.load(f, cut, kLocFormRead);
    closeQuietly();
    for (int i = 1; i <= kFormLines; ++i) {
      // A line feed inside a line reads back as a line end and shifts the lines after it, so the
      // comparison stops there.
      if (form.formLine[i].find('\n') != std::string::npos) return;
      if (back.formLine[i] != form.formLine[i]) std::abort();
      if (isEndMarker(form.formLine[i])) break;
    }
  }
}

// The first byte picks a layout; the rest is both the data and the index.
void readDataSet(const uint8_t* data, size_t size) {
  // The layout below needs data[0].
  if (size == 0) return;
  FieldCatalog catalog;
  catalog.fieldCount = 1 + data[0] % kMaxFields;
  for (int i = 1; i <= catalog.fieldCount; ++i) {
    // Lengths run from 0 to 8, empty fields included. A first byte of 42 gives 42 >> 3 = 5, so
    // fields 1, 2 and 3 get 6, 7 and 5.
    catalog.fieldLength[i] = (data[0] >> 3) % 7 + (i % 3);
    catalog.totalLength += catalog.fieldLength[i];
  }
  catalog.recordLength = catalog.totalLength + 1;
  try {
    DataRecord record;
    DataFile df;
    df.open("FUZZ.DTA", catalog, record, kLocRunOpenData, kLocRunDataLayout);
    IndexFile ix;
    ix.open("FUZZ.INX", catalog.fieldCount, kLocRunOpenIndex);
    // The bound ends the walk when the index bytes hold no end mark.
    for (long long e = 1; e < 64; ++e) {
      IndexEntry entry = ix.readEntry(e, 8220);
      if (entry.mark == '\\') break;
      if (entry.mark == '/') continue;
      df.readRecord(entry.recordNumber, record, 7920);
      for (int i = 1; i <= kMaxFields; ++i) {
        // Fields above fieldCount are checked as well, against the length the catalog holds for
        // them.
        if (record.value(i).size() != static_cast<size_t>(catalog.fieldLength[i])) std::abort();
      }
    }
  } catch (const Failure& f) {
    if (f.code != kErrBadRecordNumber && f.code != kErrIllegalCall && f.code != kErrOverflow) {
      std::abort();
    }
  }
  closeQuietly();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  enterScratchDirectory();
  put("FUZZ.HDR", data, size);
  put("FUZZ.FRM", data, size);
  put("FUZZ.DTA", data, size);
  put("FUZZ.INX", data, size);
  readHeader();
  readForm();
  readDataSet(data, size);
  return 0;
}
