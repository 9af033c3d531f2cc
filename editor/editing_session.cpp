#include "editor/editing_session.h"

#include <string>

#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"
#include "datafiles/text_file.h"
#include "editor/headers_display.h"
#include "editor/instructions.h"
#include "editor/line_commands.h"
#include "editor/line_editor.h"
#include "platform/console.h"
#include "platform/files.h"
#include "shell/console_helpers.h"
#include "shell/locations.h"
#include "shell/numbers.h"
#include "shell/program_state.h"
#include "shell/prompted_input.h"

namespace tabulon {

namespace {

// Converting an accepted line number or count (always 1 to 66).
constexpr int kLocEditLineRange = 5240;

enum class Step { Start, DataSetQuestion, FormQuestion, CommandPrompt, StoreNameQuestion };

Step stepFor(Screen entry) {
  switch (entry) {
    case Screen::EditDataSetQuestion:
      return Step::DataSetQuestion;
    case Screen::EditFormQuestion:
      return Step::FormQuestion;
    case Screen::EditCommandPrompt:
      return Step::CommandPrompt;
    case Screen::StoreNameQuestion:
      return Step::StoreNameQuestion;
    default:
      return Step::Start;
  }
}

// A name of up to 10 characters after an empty line.
void askEditName(ProgramState& state, std::string_view question) {
  printLine();
  askName(state, question, 10);
}

// A number from 1 to `maximum`, ended by Enter.
int askNumber(ProgramState& state, std::string_view question, int maximum) {
  print(question);
  state.input.width = 2;
  state.input.immediate = false;
  state.input.setRange("1", std::to_string(maximum));
  promptedInput(state);
  return roundToInt16(numericValue(state.answer), kLocEditLineRange);
}

// Steps 1 and 2: the start screen and the list of data sets.
void showStart(ProgramState& state) {
  if (!state.instructionsShown) {
    state.instructionsShown = true;
    showInstructions(state);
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

// Step 3: the data set's header file into the catalogue.
void loadDataSet(ProgramState& state) {
  askEditName(state, "Enter name of data file EXCLUDING extension: ");
  print("Searching for header file...");
  TextFile header = TextFile::openForInput(headerFileName(state.answer), kLocEditOpenHeader);
  printLine();
  state.catalog.load(header, state.answer, state.dataSetName);
}

// Step 4: the list of forms.
void showForms() {
  printLine();
  printLine("*** FORM FILE");
  showFileList("*.FRM", kLocEditListForms);
}

// Step 5: a new form, the form in memory, or a form file.
void chooseForm(ProgramState& state) {
  askEditName(state, "Name of form EXCLUDING extension or ENTER for new form: ");
  if (state.answer.empty()) {
    state.formName.clear();
    state.form.clear();
    state.editingActive = true;
    return;
  }
  if (state.answer == state.formName) {
    state.editingActive = true;
    return;
  }
  TextFile file = TextFile::openForInput(formFileName(state.answer), kLocEditOpenForm);
  state.editingActive = true;
  // A load that fails part-way leaves the lines read so far in memory: they
  // are no longer the named form, so no name is kept for them.
  state.formName.clear();
  state.form.load(file, true);
  state.formName = state.answer;
}

// Steps 6 to 8 for one command; false when the session goes on with Store.
// Quit confirmed ends the session: `quit` is set.
bool runCommand(ProgramState& state, bool& quit) {
  printLine();
  askOneOf(state, "Ins,Mod,Del,List,Store,Quit,Headers or ? (I,M,D,L,S,Q,H,?): ",
           {"I", "i", "M", "m", "D", "d", "L", "l", "S", "s", "Q", "q", "H", "h", "?"});
  EditRequest request;
  request.command = state.answer[0];
  switch (request.command) {
    case 'I':
    case 'i':
    case 'M':
    case 'm':
    case 'D':
    case 'd':
      request.lineNumber = askNumber(state, "Line number: ", kFormLines);
      request.lineCount =
          askNumber(state, "Number of lines: ", kFormLines + 1 - request.lineNumber);
      break;
    case 'L':
    case 'l':
      request.lineNumber = askNumber(state, "Line number: ", kFormLines);
      break;
    default:
      break;
  }
  switch (request.command) {
    case 'I':
    case 'i':
      printLine();
      insertLines(state, request.lineNumber, request.lineCount);
      break;
    case 'M':
    case 'm':
      printLine();
      for (int l = request.lineNumber; l < request.lineNumber + request.lineCount; ++l) {
        editLine(state, l);
      }
      break;
    case 'D':
    case 'd':
      deleteLines(state.form, request.lineNumber, request.lineCount);
      break;
    case 'L':
    case 'l':
      printLine();
      listLines(state.form, request.lineNumber);
      break;
    case 'H':
    case 'h':
      showHeaders(state.catalog);
      break;
    case '?':
      showInstructions(state);
      break;
    case 'Q':
    case 'q':
      printLine();
      askOneOf(state,
               "This form will be discarded...Do you want to quit? (Y,N): ", {"Y", "y", "N", "n"});
      if (state.answer == "Y" || state.answer == "y") {
        closeAllFiles(kLocEditQuitClose);
        state.dataSetName.clear();
        state.formName.clear();
        state.catalog.clear();
        state.editingActive = false;
        quit = true;
      }
      break;
    case 'S':
    case 's':
      return false;
  }
  return true;
}

// Step 9: the name rule, then the form file written whole. False when the
// name was refused and the question comes again.
bool storeForm(ProgramState& state) {
  askEditName(state, "Name for this form EXCLUDING extension (" + state.formName + "): ");
  if (state.answer.find(':') == std::string::npos && state.answer.size() >= 9) {
    beep();
    printLine();
    printLine("NOTE: Form names must be 8 CHARACTERS OR LESS.");
    printLine("      The 2 extra spaces in the input field are for an");
    printLine("      optional drive designator. (e.g. B:EXAMPLE1)");
    return false;
  }
  state.formName = state.answer;
  closeAllFiles(kLocEditStore);
  // The file is written beside the old one and replaces it only when it is
  // closed whole: a failed Store leaves the old form file as it was.
  TextFile file = TextFile::openForOutput(formFileName(state.formName), kLocEditStore);
  state.form.save(file);
  file.close(kLocEditStore);
  state.editingActive = false;
  return true;
}

}  // namespace

Screen runEditingSession(ProgramState& state, Screen entry) {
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
      case Step::CommandPrompt: {
        bool quit = false;
        if (!runCommand(state, quit)) step = Step::StoreNameQuestion;
        if (quit) return Screen::MainMenu;
        break;
      }
      case Step::StoreNameQuestion:
        if (storeForm(state)) return Screen::MainMenu;
        break;
    }
  }
}

}  // namespace tabulon
