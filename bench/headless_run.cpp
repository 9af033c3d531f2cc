/*
 * Loads a data set's header and a form into a program state, then times an output run fed from a
 * key script. prepareHeadlessJob comes first; the caller then sets the destination and print file
 * before timeHeadlessRun. The clock covers runOutput alone, with the selection question before it
 * and the screen check after.
 */
#include "bench/headless_run.h"

#include <chrono>
#include <stdexcept>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "output/field_references.h"
#include "output/output_run.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/key_script.h"

namespace tabulon::bench {

void prepareHeadlessJob(ProgramState& state, std::string_view dataSet, std::string_view form) {
  console().reset();
  resetProgramState(state);
  const std::string name(dataSet);
  TextFile header = TextFile::openForInput(name + ".HDR", kLocOutOpenHeader);
  state.work.catalog.load(header, name, state.work.dataSetName, kLocHeaderRead);
  TextFile formFile = TextFile::openForInput(std::string(form) + ".FRM", kLocOutOpenForm);
  state.work.form.load(formFile, false, kLocFormRead);
  closeAllFiles(kLocOutOpenForm);
  state.work.formName = form;
  // Comes last, as it needs both the loaded form and the catalogue's field count.
  state.output.references = collectReferences(state.work.form, state.work.catalog.fieldCount);
}

double timeHeadlessRun(OutputFlow& output, const std::string& keys, std::string_view summary) {
  using Clock = std::chrono::steady_clock;
  setKeyScript(keys);
  // Stays outside the try block, so a script too short for this question raises ScriptExhausted to
  // the caller instead of passing for the pause prompt.
  askSelection(output);
  const Clock::time_point t0 = Clock::now();
  try {
    runOutput(output);
    throw std::runtime_error("the run did not stop at its pause prompt");
  } catch (const ScriptExhausted&) {
  }
  const Clock::time_point t1 = Clock::now();
  std::string screen;
  for (int r = 1; r <= kScreenRows; ++r)
    screen += console().rowText(r) + "\n";
  if (screen.find(summary) == std::string::npos) {
    throw std::runtime_error("the summary row is missing:\n" + screen);
  }
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace tabulon::bench
