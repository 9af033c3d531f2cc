/*
 * Asks the questions that set up an output job and, once they are answered, starts the run. The
 * questions form a chain of steps: a case stores its answer in the shared OutputFlow state and
 * names the step that follows, with the destination deciding which of the later questions are
 * asked. The data set must be loaded before the form's field references are collected, because
 * that needs the catalog's field count. Failures leave by exception, and an entry point lets the
 * caller come back at a question with the earlier answers still in the state.
 */
#include "output/output_setup.h"

#include <string>

#include "common/failure.h"
#include "common/locations.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "dialog/file_list.h"
#include "dialog/prompted_input.h"
#include "output/field_references.h"
#include "output/output_flow.h"
#include "output/output_run.h"
#include "output/record_selection.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace tabulon {

namespace {

// The listing order is not the path taken: a printer job skips PrintFileQuestion, a screen job
// goes from the destination to PauseQuestion, and a disk job goes from PrintFileQuestion to
// Selection.
enum class Step {
  Title,
  DataSetQuestion,
  FormList,
  FormQuestion,
  DestinationQuestion,
  PrintFileQuestion,
  FormFeedQuestion,
  PrintModeQuestion,
  PauseQuestion,
  Selection,
};

// Resuming at a question skips the heading and file list that come before it; an entry not named
// here starts from the title.
Step firstStep(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::OutputDataSetQuestion:
      return Step::DataSetQuestion;
    case EntryPoint::OutputFormQuestion:
      return Step::FormQuestion;
    case EntryPoint::PrintFileQuestion:
      return Step::PrintFileQuestion;
    default:
      return Step::Title;
  }
}

// Proves that the data set's files exist and loads its header unless that
// data set is loaded already. A missing file resumes at the data-set
// question with the files closed (locations 7130 and 7140).
void checkDataSet(OutputFlow& state, const std::string& name) {
  // Choosing the loaded data set again skips the header, but the index and data files are still
  // opened, since they may have gone missing in the meantime.
  const bool loadHeader = name != state.work.dataSetName;
  // The header read and the files proved with it are of one generation.
  DirectoryLock setLock(dataSetDirectory(name), false);
  // An unusable lock is reported at the location of the first open that would have followed: the
  // header's when it is to be loaded, otherwise that of the index and data files.
  if (!setLock.usable())
    throw Failure{kErrPathAccess, loadHeader ? kLocOutOpenHeader : kLocOutOpenIndexData};
  TextFile header;
  if (loadHeader) {
    print("Searching for header file...");
    header = TextFile::openForInput(headerFileName(name), kLocOutOpenHeader);
    printLine();
  }
  print("Searching for index file...");
  openInput(indexFileName(name), kLocOutOpenIndexData);
  printLine();
  print("Searching for data file...");
  openInput(dataFileName(name), kLocOutOpenIndexData);
  printLine();
  // The header is read only now, after the index and data files have opened, so a missing one
  // leaves the catalog in memory untouched.
  if (loadHeader) {
    state.work.catalog.load(header, name, state.work.dataSetName, kLocHeaderRead);
    holdHeaderRead(state.work);
  }
  closeAllFiles(kLocOutListForms);
}

// Loads the form unless it is the one in memory. The name is recorded only
// after a whole load, so a failed one is tried again next time.
void loadForm(OutputFlow& state, const std::string& name) {
  if (name == state.work.formName) return;
  TextFile file = TextFile::openForInput(formFileName(name), kLocOutOpenForm);
  // Loaded aside: a load that fails part-way leaves the form in memory, and
  // the name it goes by, as they were.
  FormTemplate loaded;
  loaded.load(file, false, kLocFormRead);
  // Closing before the move means that a failure here, too, leaves the old form and its name
  // paired.
  closeAllFiles(kLocOutOpenForm);
  state.work.form = std::move(loaded);
  state.work.formName = name;
}

}  // namespace

EntryPoint runOutputFlow(OutputFlow& state, EntryPoint entry) {
  Step step = firstStep(entry);
  for (;;) {
    switch (step) {
      case Step::Title:
        clearScreen();
        setNormal();
        tabTo(17);
        printLine("*** OUTPUT A FORM ***");
        printLine();
        printLine("*** DATA FILE");
        step = Step::DataSetQuestion;
        showFileList("*.DTA", kLocOutListDataSets);
        break;
      case Step::DataSetQuestion: {
        printLine();
        askName(state.dialog, "Enter name of data file EXCLUDING extension: ", 10);
        const std::string name = state.dialog.answer;
        checkDataSet(state, name);
        step = Step::FormList;
        break;
      }
      case Step::FormList:
        printLine();
        printLine("*** FORM FILE");
        step = Step::FormQuestion;
        showFileList("*.FRM", kLocOutListForms);
        break;
      case Step::FormQuestion: {
        printLine();
        askName(state.dialog, "Enter name of form. (No extension): ", 10);
        const std::string name = state.dialog.answer;
        loadForm(state, name);
        // Collected even when loadForm kept the form in memory: the data set may have changed
        // since, and with it the field count.
        state.references = collectReferences(state.work.form, state.work.catalog.fieldCount);
        step = Step::DestinationQuestion;
        break;
      }
      case Step::DestinationQuestion: {
        printLine();
        const char destination =
            askLetter(state.dialog, "Send form to Printer, Screen or Disk? (P,S,D): ", "PSD");
        if (destination == 'D') {
          state.job.destination = OutputDestination::Disk;
          step = Step::PrintFileQuestion;
        } else if (destination == 'P') {
          state.job.destination = OutputDestination::Printer;
          step = Step::FormFeedQuestion;
        } else {
          state.job.destination = OutputDestination::Screen;
          step = Step::PauseQuestion;
        }
        break;
      }
      case Step::PrintFileQuestion:
        // This step does not set the destination, so resuming here relies on Disk still standing
        // in state.job. The answer REPORT opens REPORT.PRF.
        askName(state.dialog, "Enter a name for the disk file. (No extension): ", 8);
        state.job.printFile = TextFile::openForOutput(state.dialog.answer + ".PRF",
                                                      kLocOutOpenPrintFile, /*bulk=*/true);
        step = Step::Selection;
        break;
      case Step::FormFeedQuestion:
        state.job.formFeedAfterRecord =
            askLetter(state.dialog, "Do you want a form feed after each record? (Y,N): ", "YN") ==
            'Y';
        step = Step::PrintModeQuestion;
        break;
      case Step::PrintModeQuestion:
        state.job.emphasizedPrint =
            askLetter(state.dialog, "Normal or Emphasized print? (N,E): ", "NE") == 'E';
        step = Step::PauseQuestion;
        break;
      case Step::PauseQuestion:
        state.job.pauseAfterRecord =
            askLetter(state.dialog, "Do you want a pause after each record? (Y,N): ", "YN") == 'Y';
        step = Step::Selection;
        break;
      case Step::Selection:
        askSelection(state);
        return runOutput(state);
    }
  }
}

}  // namespace tabulon
