// Every option a tool reads is in its manual page, aliases and the options
// the help leaves out included: an option added to a table without its
// page fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/command_line.h"
#include "tools/export/csv_export.h"
#include "tools/import/import_options.h"
#include "tools/print/print_job.h"
#ifdef TABULON_WITH_PDF_TOOL
#include "tools/pdf/pdf_arguments.h"
#endif

namespace tabulon::test {
namespace {

// The page's text with groff's escaped hyphens as plain ones and without
// its changes of font.
std::string manualPage(std::string_view program) {
  std::ifstream in(std::string(TABULON_DOCS_DIR) + "/" + std::string(program) + ".1");
  std::stringstream page;
  page << in.rdbuf();
  const std::string plain = std::regex_replace(page.str(), std::regex(R"(\\f[BIRP])"), "");
  return std::regex_replace(plain, std::regex(R"(\\-)"), "-");
}

bool mentions(const std::string& page, const std::string& option) {
  return std::regex_search(page, std::regex("(^|[^-A-Za-z0-9])" + option + "($|[^-A-Za-z0-9])"));
}

TEST(ManualPagesTest, NameEveryOptionOfTheirTool) {
  std::vector<const tools::CommandLineTable*> tables = {
      &import::commandLine(), &exporter::commandLine(), &print::commandLine()};
#ifdef TABULON_WITH_PDF_TOOL
  tables.push_back(&pdftool::commandLine());
#endif
  for (const tools::CommandLineTable* table : tables) {
    const std::string page = manualPage(table->program);
    ASSERT_FALSE(page.empty()) << table->program;
    for (const char* everyTools : {"--help", "--version"})
      EXPECT_TRUE(mentions(page, everyTools))
          << table->program << ".1 does not name " << everyTools;
    for (const tools::OptionSpec& option : table->options) {
      if (option.name.empty()) continue;
      EXPECT_TRUE(mentions(page, std::string(option.name)))
          << table->program << ".1 does not name " << option.name;
      if (option.letter != 0) {
        EXPECT_TRUE(mentions(page, std::string("-") + option.letter))
            << table->program << ".1 does not name -" << option.letter;
      }
    }
  }
}

}  // namespace
}  // namespace tabulon::test
