#include "output/output_setup.h"

#include "shell/program_state.h"

namespace tabulon {

Screen runOutputJobSetup(ProgramState&, Screen) { return Screen::MainMenu; }

}  // namespace tabulon
