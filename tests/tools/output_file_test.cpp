// A tool's output file: how its failures are told, and the writes a C
// library's callback makes, which must not throw.
#include "tools/common/output_file.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/common/tool_messages.h"

namespace tabulon::test {
namespace {

using tools::OutputFile;
using tools::ToolError;

// Creation, write and commit share one try, so the message comes back whichever step throws; "no
// failure" matches none of the expected messages, so a missing error fails the comparison.
std::string failureOf(const std::string& path, OutputFile::Naming naming) {
  try {
    OutputFile file(path, {}, FileKind::Made, naming);
    file.write("x");
    file.commit();
  } catch (const ToolError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(OutputFileTest, NamesTheFileQuotedOrAsGiven) {
  struct Case {
    std::string path;
    OutputFile::Naming naming;
    std::string message;
  };
  // A missing directory makes creation itself fail, while /dev/full opens normally and refuses the
  // bytes with ENOSPC, so the two paths reach both the create and the write message.
  const Case cases[] = {
      {"/nonexistent-dir/x", OutputFile::Naming::Quoted,
       "cannot create \"/nonexistent-dir/x\": No such file or directory"},
      {"/nonexistent-dir/x", OutputFile::Naming::Plain,
       "cannot create /nonexistent-dir/x: No such file or directory"},
      {"/dev/full", OutputFile::Naming::Quoted,
       "cannot write \"/dev/full\": No space left on device"},
      {"/dev/full", OutputFile::Naming::Plain, "cannot write /dev/full: No space left on device"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failureOf(c.path, c.naming), c.message) << c.path;
}

TEST(OutputFileTest, TryWriteKeepsTheFirstFailureForLater) {
  OutputFile file("/dev/full", {}, FileKind::Made, OutputFile::Naming::Plain);
  EXPECT_TRUE(file.tryWrite("buffered, not yet written"));
  EXPECT_FALSE(file.failed());
  // 2 << 20 is 2097152 bytes, which must exceed what the file holds back, so that this call
  // reaches the device and fails.
  const std::string big(2 << 20, 'x');
  EXPECT_FALSE(file.tryWrite(big));
  // A short text like the one accepted above is now refused, because the failure sticks.
  EXPECT_FALSE(file.tryWrite("after the failure"));
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.writeFailure(), "cannot write /dev/full: No space left on device");
  // A caller that ignored the false results still learns of the failure here.
  EXPECT_THROW(file.commit(), ToolError);
}

}  // namespace
}  // namespace tabulon::test
