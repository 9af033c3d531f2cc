#include "output/group_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datafiles/data_files.h"
#include "datafiles/field_catalog.h"
#include "datafiles/form_template.h"

namespace tabulon::test {
namespace {

// KEY (2), ITEM (4), NOTE (4).
FieldCatalog catalog() {
  FieldCatalog c;
  c.fieldCount = 3;
  c.fieldName[1] = "KEY";
  c.fieldLength[1] = 2;
  c.fieldName[2] = "ITEM";
  c.fieldLength[2] = 4;
  c.fieldName[3] = "NOTE";
  c.fieldLength[3] = 4;
  return c;
}

DataRecord recordOf(const std::string& key, const std::string& item, const std::string& note) {
  DataRecord r;
  const std::string values[] = {key, item, note};
  for (int f = 1; f <= 3; ++f) {
    std::string v = values[f - 1];
    v.resize(static_cast<size_t>(catalog().fieldLength[f]), ' ');
    r.offset[f] = static_cast<long long>(r.bytes.size());
    r.length[f] = static_cast<long long>(v.size());
    r.bytes += v;
  }
  return r;
}

// The document's pages, each a list of lines.
std::vector<std::vector<std::string>> pagesOf(const GroupDocument& doc) {
  std::vector<std::vector<std::string>> pages(1);
  size_t page = 0;
  for (size_t i = 0; i < doc.lines.size(); ++i) {
    while (page < doc.pageEnds.size() && doc.pageEnds[page] == i) {
      pages.emplace_back();
      ++page;
    }
    pages.back().emplace_back(doc.line(i));
  }
  EXPECT_EQ(page + 1, doc.pageEnds.size());
  EXPECT_EQ(doc.pageEnds.back(), doc.lines.size());
  return pages;
}

TEST(GroupMerge, PartsTakeTheirRecordsAndPagesRepeatTheHead) {
  FormTemplate form;
  // Before the block: the key; the block: the item and a note line, left
  // out when the note is empty; after it: the last item.
  const std::vector<std::string> lines = {"Key |1\\", "|-2\\", "|-3\\", "Last |-2\\", "\\"};
  for (size_t i = 0; i < lines.size(); ++i)
    form.formLine[i + 1] = lines[i];
  GroupLayout layout;
  layout.field = 1;
  layout.firstDetail = 2;
  layout.lastDetail = 3;
  layout.detailRoom = 2;
  layout.continued = "more";
  const GroupPlan plan = compileGroupPlan(form, catalog(), layout);
  const DataRecord shape = recordOf("", "", "");
  GroupRun run(plan, shape);

  const DataRecord a1 = recordOf("A", "a1", "n1"), a2 = recordOf("A", "a2", "");
  const DataRecord a3 = recordOf("A", "a3", "n3"), b1 = recordOf("B", "b1", "");
  run.begin(a1, 1);
  run.add(a1, 1);
  EXPECT_TRUE(run.sameGroup(a2));
  run.add(a2, 2);
  run.add(a3, 3);
  EXPECT_FALSE(run.sameGroup(b1));
  run.finish();
  EXPECT_EQ(run.size(), 3);
  EXPECT_EQ(run.firstEntry(), 1);
  const std::vector<std::vector<std::string>> expected = {
      {"Key A  ", "a1  ", "n1  ", "a2  ", "", "more"},
      {"Key A  ", "a3  ", "n3  ", "Last a3  "},
  };
  EXPECT_EQ(pagesOf(run.document()), expected);
  // The print file's bytes: each line ended by 13, 10, each page by 12.
  EXPECT_EQ(run.document().text(),
            "Key A  \r\na1  \r\nn1  \r\na2  \r\n\r\nmore\r\n\fKey A  \r\na3  \r\nn3  \r\n"
            "Last a3  \r\n\f");

  // The next group begins afresh; the first key may not come back.
  run.check(b1, 4);
  run.begin(b1, 4);
  run.add(b1, 4);
  run.finish();
  EXPECT_EQ(pagesOf(run.document()),
            (std::vector<std::vector<std::string>>{{"Key B  ", "b1  ", "", "Last b1  "}}));
  try {
    run.check(a1, 9);
    ADD_FAILURE() << "the key A came back unrefused";
  } catch (const GroupKeyRecurs& e) {
    EXPECT_EQ(e.key, "A");
    EXPECT_EQ(e.first, 1);
    EXPECT_EQ(e.last, 3);
    EXPECT_EQ(e.again, 9);
  }
}

}  // namespace
}  // namespace tabulon::test
