// The label database read for one stock name: the files that can hold it,
// with the same answer as the whole database; and read ahead of the job.
#include "pdf/label_stock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pdf/job_layout.h"
#include "pdf/pdf_render.h"

namespace tabulon::pdf {
namespace {

namespace fs = std::filesystem;

// What findLabelStock gives for the name: the product whole, or its error.
std::string lookUp(const LabelDatabase& db, const std::string& name) {
  try {
    const LabelStock& s = findLabelStock(db, name);
    std::string out = s.name() + "|" + s.description + "|" + s.shape + "|" + s.paper + "|" +
                      describeStock(s) + "|" + std::to_string(s.margin) + "|" +
                      std::to_string(s.round);
    for (const LabelLayout& l : s.layouts)
      out += "|" + std::to_string(l.nx) + "," + std::to_string(l.ny) + "," + std::to_string(l.x0) +
             "," + std::to_string(l.y0) + "," + std::to_string(l.dx) + "," + std::to_string(l.dy);
    for (const std::string& e : s.equivalents)
      out += "|=" + e;
    return out;
  } catch (const StockError& e) {
    return std::string("error: ") + e.what();
  }
}

void expectSameAsWhole(const std::string& folder, const std::vector<std::string>& names) {
  const LabelDatabase whole = loadLabelDatabase(folder);
  for (const std::string& name : names) {
    EXPECT_EQ(lookUp(loadLabelDatabaseFor(folder, name), name), lookUp(whole, name)) << name;
  }
}

TEST(LabelDatabaseFor, EveryNameOfTheInstalledDatabaseAsTheWholeFindsIt) {
  const std::string folder = labelDatabaseFolder();
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no label database in " << folder;
  const LabelDatabase whole = loadLabelDatabase(folder);
  std::set<std::string> names{"nothing such", "Avery", "AVERY 5160", "avery  5160",     " 5160",
                              "5160 ",        "a4",    "A&B 1",      "Zweckform 3475 x"};
  for (const LabelStock& s : whole.stock) {
    names.insert(s.name());
    names.insert(s.part);
    for (const std::string& e : s.equivalents) {
      names.insert(s.brand + " " + e);
      names.insert(e);
    }
  }
  expectSameAsWhole(folder, {names.begin(), names.end()});
}

class LabelFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("tabulon-labels-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  static std::string sheet(const std::string& templates) {
    return "<?xml version=\"1.0\"?>\n<Templates>\n" + templates + "</Templates>\n";
  }
  static std::string product(const std::string& brand, const std::string& part) {
    return "<Template brand=\"" + brand + "\" part=\"" + part +
           "\" size=\"US-Letter\" _description=\"Labels\">\n"
           "  <Label-rectangle id=\"0\" width=\"2.625in\" height=\"1in\" round=\"0\">\n"
           "    <Markup-margin size=\"5pt\"/>\n"
           "    <Layout nx=\"3\" ny=\"10\" x0=\"0.1875in\" y0=\"0.5in\" dx=\"2.75in\" "
           "dy=\"1in\"/>\n"
           "  </Label-rectangle>\n</Template>\n";
  }
  fs::path folder_;
};

// A product and its equivalent parts in other files, one of them named
// through a character reference; a damaged file, a FIFO and a file of
// another product beside them.
TEST_F(LabelFolder, EquivalentsInOtherFilesAndDamagedFiles) {
  write("paper-sizes.xml",
        "<?xml version=\"1.0\"?>\n<Paper-sizes>\n"
        "<Paper-size id=\"US-Letter\" _name=\"US Letter\" width=\"8.5in\" height=\"11in\"/>\n"
        "</Paper-sizes>\n");
  write("a-templates.xml", sheet("<Template brand=\"Acme\" part=\"E1\" equiv=\"P1\"/>\n"));
  write("b-templates.xml", sheet(product("Acme", "P1") + product("Bolt", "Q7")));
  write("c-templates.xml",
        sheet("<Template brand=\"Acme\" part=\"&#69;2\" equiv=\"P1\"/>\n" + product("Cove", "E1")));
  write("d-templates.xml", "<Templates><Template brand=\"Acme\" part=\"E1\"");
  write("e-templates.xml", sheet(product("Dune", "Z9")));
  ASSERT_EQ(::mkfifo((folder_ / "f-templates.xml").c_str(), 0600), 0);

  const std::string folder = folder_.string();
  expectSameAsWhole(folder, {"Acme E1", "acme e2", "Acme P1", "P1", "E1", "E2", "Q7", "Bolt Q7",
                             "Dune Z9", "Z9", "Acme", "none"});
  // The equivalent in another file finds its product, with every
  // equivalent part of it; a part of two brands is no one product.
  EXPECT_EQ(findLabelStock(loadLabelDatabaseFor(folder, "acme e1"), "acme e1").name(), "Acme P1");
  EXPECT_EQ(findLabelStock(loadLabelDatabaseFor(folder, "Acme P1"), "Acme P1").equivalents,
            (std::vector<std::string>{"E1", "E2"}));
  EXPECT_NE(lookUp(loadLabelDatabaseFor(folder, "E1"), "E1").find("more than one"),
            std::string::npos);
}

TEST_F(LabelFolder, AMissingFolderAsTheWholeDatabaseTellsIt) {
  const std::string missing = (folder_ / "none").string();
  EXPECT_THROW(loadLabelDatabaseFor(missing, "Avery 5160"), StockError);
  EXPECT_THROW(loadLabelDatabaseFor(folder_.string(), "Avery 5160"), StockError);
}

// A stock read ahead on a thread: the layout takes it and lays out the same
// sheet or fails with the same words, once; a stock the job does not name
// is left, and the job reads its own.
TEST(JobPreparation, TheLayoutTakesTheStockReadAheadOnce) {
  if (!fs::is_directory(labelDatabaseFolder())) GTEST_SKIP() << "no label database";
  const auto layout = [](const std::string& labels, JobPreparation* prepared) {
    PdfSettings s;
    s.labels = labels;
    s.labelsGiven = true;
    std::optional<LabelDatabase> db;
    try {
      const Geometry g = resolvePdfLayout(s, FontMetrics{}, db, prepared);
      return std::to_string(g.cells.size()) + " " + std::to_string(g.pageHeight) + " " +
             std::to_string(g.cells.back().x) + " " + std::to_string(g.cellLines);
    } catch (const std::exception& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const std::string name : {"Avery 5160", "avery L7160", "Nope 123"}) {
    const std::string alone = layout(name, nullptr);
    PdfSettings command;
    command.labels = name;
    JobPreparation prepared;
    prepared.start(command);
    prepared.fontsReady();
    EXPECT_EQ(layout(name, &prepared), alone) << name;
    EXPECT_EQ(layout(name, &prepared), alone) << name << ", again";
  }
  {
    PdfSettings other;
    other.labels = "Nope 123";
    JobPreparation prepared;
    prepared.start(other);
    EXPECT_EQ(layout("Avery 5160", &prepared), layout("Avery 5160", nullptr));
  }
  EXPECT_NE(layout("Avery 5160", nullptr).find("30 792"), std::string::npos);
  releaseLibraries();
}

}  // namespace
}  // namespace tabulon::pdf
