/*
 * Tests fs::parse_request, which splits a request buffer into a path and optional data and picks a
 * form from the separator words it finds. A local helper turns each parsed Request into one short
 * text, so each table row can state its outcome as a single string. The rows cover which separator
 * wins, repeated separators, empty paths and data, reserved words inside paths, and raw bytes.
 */
#include "runtime/caps/fs/request.h"

#include <gtest/gtest.h>
#include <string>

using namespace zevo;

namespace {

// "form path|data" with the form as a word, or "refused".
std::string parse(const std::string& s) {
  // For every form the path is the first path_len bytes of the input, so it always starts at
  // offset 0.
  fs::Request q = fs::parse_request((const u8*)s.data(), (i64)s.size());
  std::string path = s.substr(0, (size_t)q.path_len);
  switch (q.form) {
    case fs::Form::kRead: return "read " + path;
    case fs::Form::kExists: return "exists " + path;
    case fs::Form::kReplace:
      // The data of a write form must end exactly at the input's end, so data_at plus data_len
      // neither stops short nor runs past it.
      EXPECT_EQ(q.data_at + q.data_len, (i64)s.size());
      return "replace " + path + "|" + s.substr((size_t)q.data_at, (size_t)q.data_len);
    case fs::Form::kAppend:
      EXPECT_EQ(q.data_at + q.data_len, (i64)s.size());
      return "append " + path + "|" + s.substr((size_t)q.data_at, (size_t)q.data_len);
    case fs::Form::kRefused: return "refused";
  }
  // Reached only if form holds a value outside the enum; the marker string matches no expected
  // row, so such a case fails.
  return "?";
}

}  // namespace

// The earliest write or append separator decides the form, and everything after it is data, other
// separator words included. A second copy of the deciding word refuses the request:
// "logAPPEND_SEPaAPPEND_SEP" is refused, but "xWRITE_SEPyAPPEND_SEPzAPPEND_SEP" is replace. A
// later write or append also outranks an earlier EXISTS_SEP, which then stays inside the path.
TEST(FsRequest, Forms) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a.txt", "read a.txt"},
      {"", "read "},
      {"out.txtWRITE_SEPhello", "replace out.txt|hello"},
      {"out.txtWRITE_SEP", "replace out.txt|"},
      {"WRITE_SEPx", "replace |x"},
      {"out.txtWRITE_SEPaWRITE_SEP", "refused"},
      {"out.txtWRITE_SEPWRITE_SEP", "refused"},
      {"out.txtWRITE_SEPaAPPEND_SEPb", "replace out.txt|aAPPEND_SEPb"},
      {"logAPPEND_SEPaWRITE_SEPb", "append log|aWRITE_SEPb"},
      {"logAPPEND_SEP", "append log|"},
      {"logAPPEND_SEPaAPPEND_SEP", "refused"},
      {"xWRITE_SEPyAPPEND_SEPzAPPEND_SEP", "replace x|yAPPEND_SEPzAPPEND_SEP"},
      {"fileEXISTS_SEP", "exists file"},
      {"fileEXISTS_SEPanything STAT_SEP EXISTS_SEP", "exists file"},
      {"EXISTS_SEP", "exists "},
      {"fEXISTS_SEPxWRITE_SEPy", "replace fEXISTS_SEPx|y"},
      {"fEXISTS_SEPxAPPEND_SEPy", "append fEXISTS_SEPx|y"},
      {"a/STAT_SEP", "refused"},
      {"aWRITE_SEPSTAT_SEP", "replace a|STAT_SEP"},
      {"aAPPEND_SEPOWNER_SEP", "append a|OWNER_SEP"},
      {"a/STAT_SE", "read a/STAT_SE"},
      {"WRITE_SE", "read WRITE_SE"},
      {"APPEND_SEPAPPEND_SEP", "refused"},
      // Occurrences do not overlap: the second scan starts after the word.
      {"pWRITE_SEPRITE_SEP", "replace p|RITE_SEP"},
  };
  // The input is streamed on failure so the failing row is named.
  for (const Case& c : cases) EXPECT_EQ(parse(c.in), c.out) << c.in;
}

// Each reserved word inside a plain read path refuses it. The same word placed before EXISTS_SEP
// stays part of an exists path, so the refusal shown applies to reads, not to exists requests.
TEST(FsRequest, EveryReservedWordRefusesARead) {
  const char* words[] = {"RANGE_SEP", "STAT_SEP",   "MTIME_SEP",    "CHMOD_SEP",
                         "MKDIR_SEP", "UNLINK_SEP", "RMDIR_SEP",    "RENAME_SEP",
                         "FSYNC_SEP", "MKTEMP_SEP", "NOFOLLOW_SEP", "OWNER_SEP"};
  for (const char* w : words) {
    EXPECT_EQ(parse(std::string("dir/") + w + "x"), "refused") << w;
    EXPECT_EQ(parse(std::string("d") + w + "EXISTS_SEP"), std::string("exists d") + w) << w;
  }
}

// The length constructor is needed because the literal holds zero bytes: 4 path bytes, 9 for
// WRITE_SEP and 2 data bytes make 15.
TEST(FsRequest, BytesAreOpaque) {
  std::string s("a\0b\xffWRITE_SEP\0\xfe", 15);
  EXPECT_EQ(parse(s), "replace " + std::string("a\0b\xff", 4) + "|" + std::string("\0\xfe", 2));
}
