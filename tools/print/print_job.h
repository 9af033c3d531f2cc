// tabulon-print: an output job without the screens, for scripts and
// scheduled jobs. It reads the data set and the form with the program's
// code, selects and merges with the program's selection and merge, and
// writes the bytes of the program's print file or printer stream.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/field_catalog.h"
#include "output/record_selection.h"
#include "tools/common/command_line.h"

namespace tabulon::print {

// A --where condition as given: FIELD, the operator and the value.
struct WhereCondition {
  std::string field;
  ConditionOp op = ConditionOp::NoCondition;
  std::string value;
};

// Splits "FIELD=VALUE" (also "<>", "<", ">") at the first operator after
// FIELD; the value is the rest, exactly as given. False when there is no
// operator or nothing before it.
bool parseWhere(std::string_view text, WhereCondition& out);

// The field that `field` names: its name as the header gives it, else its
// number, else its name with letter case ignored when only one field has
// it. 0 when none.
int findField(const FieldCatalog& catalog, std::string_view field);

// The options tabulon-print takes (with the layout options of --pdf) and
// its help.
const tools::CommandLineTable& commandLine();

// The whole command: arguments without the program name. The output goes to
// `outFd` when OUTPUT is "-" or not given; messages and the summary go to
// `err`. Returns the exit status: 0 done, 1 a file could not be read or
// written (or the run was stopped), 2 wrong usage.
int printMain(const std::vector<std::string>& args, int outFd, std::ostream& err);

// Tool only: SIGINT, SIGTERM, SIGHUP and SIGQUIT stop the run after the record in
// hand; an OUTPUT file is then left as it was.
void stopOnSignal();

}  // namespace tabulon::print
