#include "editor/editing_session.h"

#include <string>

#include "common/failure.h"
#include "common/locations.h"
#include "common/numbers.h"
#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "dialog/file_list.h"
#include "dialog/prompted_input.h"
#include "editor/headers_display.h"
#include "editor/instructions.h"
#include "editor/line_commands.h"
#include "editor/line_editor.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/replace_file.h"

namespace tabulon {

namespace {

// One command of the command loop, rebuilt for every command.
struct EditRequest {
  char command = 0;    // I M D L S Q H ?
  int lineNumber = 0;  // 1 to 66 (I, M, D, L)
  int lineCount = 0;   // 1 to 67 - lineNumber (I, M, D)
};

enum class Step { Start, DataSetQuestion, FormQuestion, CommandPrompt, StoreNameQuestion };

// Where the session goes after a command.
enum class CommandResult {
  NextCommand,  // the command prompt again
  Store,        // the store name question
  Quit,         // quit confirmed: the session ends
};

Step stepFor(EntryPoint entry) {
  switch (entry) {
    case EntryPoint::EditDataSetQuestion:
      return Step::DataSetQuestion;
    case EntryPoint::EditFormQuestion:
      return Step::FormQuestion;
    case EntryPoint::EditCommandPrompt:
      return Step::CommandPrompt;
    case EntryPoint::StoreNameQuestion:
      return Step::StoreNameQuestion;
    default:
      return Step::Start;
  }
}

// A name of up to 10 characters after an empty line.
void askEditName(EditorFlow& state, std::string_view question) {
  printLine();
  askName(state.dialog, question, 10);
}

// A number from 1 to `maximum`, ended by Enter.
int askNumber(EditorFlow& state, std::string_view question, int maximum) {
  print(question);
  promptedInput(state.dialog, {.width = 2, .check = NumericRange{"1", std::to_string(maximum)}});
  return roundToInt16(numericValue(state.dialog.answer), kLocEditLineRange);
}

// The start screen (with the instructions the first time) and the list of
// data sets.
void showStart(EditorFlow& state) {
  if (!state.instructionsShown) {
    state.instructionsShown = true;
    showInstructions();
  } else {
    clearScreen();
  }
  setNormal();
  tabTo(17);
  printLine("*** CREATE/EDIT A FORM ***");
  printLine();
  printLine("*** DATA FILE");
  showFileList("*.DTA", kLocEditListDataSets);
}

// The data set's header file into the catalogue.
void loadDataSet(EditorFlow& state) {
  askEditName(state, "Enter name of data file EXCLUDING extension: ");
  print("Searching for header file...");
  // Held shared while the header is read, so that the file held afterwards
  // is the one read (the output run compares it with the set's files).
  DirectoryLock setLock(dataSetDirectory(state.dialog.answer), false);
  if (!setLock.usable()) throw Failure{kErrPathAccess, kLocEditOpenHeader};
  TextFile header = TextFile::openForInput(headerFileName(state.dialog.answer), kLocEditOpenHeader);
  printLine();
  state.work.catalog.load(header, state.dialog.answer, state.work.dataSetName, kLocHeaderRead);
  holdHeaderRead(state.work);
}

// The list of forms.
void showForms() {
  printLine();
  printLine("*** FORM FILE");
  showFileList("*.FRM", kLocEditListForms);
}

// A new form, the form in memory, or a form file.
void chooseForm(EditorFlow& state) {
  askEditName(state, "Name of form EXCLUDING extension or ENTER for new form: ");
  if (state.dialog.answer.empty()) {
    state.work.formName.clear();
    state.work.form.clear();
    state.editingActive = true;
    return;
  }
  if (state.dialog.answer == state.work.formName) {
    state.editingActive = true;
    return;
  }
  TextFile file = TextFile::openForInput(formFileName(state.dialog.answer), kLocEditOpenForm);
  state.editingActive = true;
  // A load that fails part-way leaves the lines read so far in memory: they
  // are no longer the named form, so no name is kept for them.
  state.work.formName.clear();
  state.work.form.load(file, true, kLocFormRead);
  state.work.formName = state.dialog.answer;
}

// The command prompt and one command.
CommandResult runCommand(EditorFlow& state) {
  printLine();
  EditRequest request;
  request.command = askLetter(
      state.dialog, "Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?): ", "IMDLSQH?");
  switch (request.command) {
    case 'I':
    case 'M':
    case 'D':
      request.lineNumber = askNumber(state, "Line number: ", kFormLines);
      request.lineCount =
          askNumber(state, "Number of lines: ", kFormLines + 1 - request.lineNumber);
      break;
    case 'L':
      request.lineNumber = askNumber(state, "Line number: ", kFormLines);
      break;
    default:
      break;
  }
  switch (request.command) {
    case 'I':
      printLine();
      insertLines(state.work.form, state.work.catalog, request.lineNumber, request.lineCount);
      break;
    case 'M':
      printLine();
      for (int l = request.lineNumber; l < request.lineNumber + request.lineCount; ++l) {
        editLine(state.work.form, state.work.catalog, l);
      }
      break;
    case 'D':
      deleteLines(state.work.form, request.lineNumber, request.lineCount);
      break;
    case 'L':
      printLine();
      listLines(state.work.form, request.lineNumber);
      break;
    case 'H':
      showHeaders(state.work.catalog);
      break;
    case '?':
      showInstructions();
      break;
    case 'Q':
      printLine();
      if (askLetter(state.dialog,
                    "This form will be discarded...Do you want to quit? (Y,N): ", "YN") == 'Y') {
        closeAllFiles(kLocEditQuitClose);
        state.work.dataSetName.clear();
        state.work.headerRead.release();
        state.work.formName.clear();
        state.work.catalog.clear();
        state.editingActive = false;
        return CommandResult::Quit;
      }
      break;
    case 'S':
      return CommandResult::Store;
  }
  return CommandResult::NextCommand;
}

// Store: the name rule, then the form file written whole. False when the
// name was refused and the question comes again.
bool storeForm(EditorFlow& state) {
  askEditName(state, "Name for this form EXCLUDING extension (" + state.work.formName + "): ");
  if (state.dialog.answer.find(':') == std::string::npos && state.dialog.answer.size() >= 9) {
    beep();
    printLine();
    printLine("NOTE: Form names must be 8 CHARACTERS OR LESS.");
    printLine("      The 2 extra spaces in the input field are for an");
    printLine("      optional drive designator. (e.g. B:EXAMPLE1)");
    return false;
  }
  state.work.formName = state.dialog.answer;
  closeAllFiles(kLocEditStore);
  // The file is written beside the old one and replaces it only when it is
  // closed whole: a failed Store leaves the old form file as it was.
  TextFile file = TextFile::openForOutput(formFileName(state.work.formName), kLocEditStore);
  state.work.form.save(file, kLocFormWrite);
  file.close(kLocEditStore);
  state.editingActive = false;
  return true;
}

}  // namespace

void resetEditorFlow(EditorFlow& state) {
  state.editingActive = false;
}

EntryPoint runEditingSession(EditorFlow& state, EntryPoint entry) {
  Step step = stepFor(entry);
  for (;;) {
    switch (step) {
      case Step::Start:
        showStart(state);
        step = Step::DataSetQuestion;
        break;
      case Step::DataSetQuestion:
        loadDataSet(state);
        showForms();
        step = Step::FormQuestion;
        break;
      case Step::FormQuestion:
        chooseForm(state);
        step = Step::CommandPrompt;
        break;
      case Step::CommandPrompt:
        switch (runCommand(state)) {
          case CommandResult::NextCommand:
            break;
          case CommandResult::Store:
            step = Step::StoreNameQuestion;
            break;
          case CommandResult::Quit:
            return EntryPoint::MainMenu;
        }
        break;
      case Step::StoreNameQuestion:
        if (storeForm(state)) return EntryPoint::MainMenu;
        break;
    }
  }
}

}  // namespace tabulon
