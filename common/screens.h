// The screens a flow can be entered at. A flow never returns to its caller:
// it ends by naming the next screen, which the trampoline in startUp enters.
#pragma once

namespace tabulon {

enum class Screen {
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
