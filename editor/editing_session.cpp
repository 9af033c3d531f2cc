#include "editor/editing_session.h"

#include "shell/program_state.h"

namespace tabulon {

Screen runEditingSession(ProgramState&, Screen) { return Screen::MainMenu; }

}  // namespace tabulon
