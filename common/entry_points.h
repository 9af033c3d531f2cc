// The points a flow can be entered at: the start of each flow and the
// questions the error recovery resumes at. A flow never returns to its
// caller: it ends by naming the next entry point, which the trampoline in
// startUp runs.
#pragma once

namespace tabulon {

enum class EntryPoint {
  Exit,
  Reset,  // resetProgramState, then the main menu
  MainMenu,
  // create/edit flow
  EditSession,
  EditDataSetQuestion,
  EditFormQuestion,
  EditCommandPrompt,
  StoreNameQuestion,
  // output flow
  OutputJobSetup,
  OutputDataSetQuestion,
  OutputFormQuestion,
  PrintFileQuestion,
};

}  // namespace tabulon
