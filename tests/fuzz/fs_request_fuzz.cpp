// Request-form parsing. Properties: path and data lie inside the request and
// cover it as the form says; the form follows from where the separator words
// occur (checked against a plain reference), and a refused request really
// carries a doubled operation word or a reserved word.
#include "runtime/caps/fs/request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace zevo;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

const char* const kReserved[] = {"RANGE_SEP", "STAT_SEP",   "MTIME_SEP",    "CHMOD_SEP",
                                 "MKDIR_SEP", "UNLINK_SEP", "RMDIR_SEP",    "RENAME_SEP",
                                 "FSYNC_SEP", "MKTEMP_SEP", "NOFOLLOW_SEP", "OWNER_SEP"};

// Non-overlapping occurrences, capped at 2.
int occurrences(const std::string& s, const std::string& w) {
  size_t a = s.find(w);
  if (a == std::string::npos) return 0;
  return s.find(w, a + w.size()) == std::string::npos ? 1 : 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Bytes 0xF0..0xF5 stand for the words, so that the fuzzer finds them.
  static const char* const kWords[] = {"WRITE_SEP", "APPEND_SEP", "EXISTS_SEP",
                                       "STAT_SEP",  "OWNER_SEP",  "NOFOLLOW_SEP"};
  std::string s;
  for (size_t i = 0; i < size; i++) {
    if (data[i] >= 0xF0 && data[i] <= 0xF5)
      s += kWords[data[i] - 0xF0];
    else
      s += (char)data[i];
  }
  const i64 n = (i64)s.size();
  fs::Request q = fs::parse_request((const u8*)s.data(), n);

  size_t w = s.find("WRITE_SEP"), a = s.find("APPEND_SEP"), e = s.find("EXISTS_SEP");
  const size_t none = std::string::npos;
  fs::Form want;
  if (a != none && (w == none || a < w)) {
    want = occurrences(s, "APPEND_SEP") == 1 ? fs::Form::kAppend : fs::Form::kRefused;
  } else if (w != none) {
    want = occurrences(s, "WRITE_SEP") == 1 ? fs::Form::kReplace : fs::Form::kRefused;
  } else if (e != none) {
    want = fs::Form::kExists;
  } else {
    want = fs::Form::kRead;
    for (const char* r : kReserved)
      if (s.find(r) != none) want = fs::Form::kRefused;
  }
  check(q.form == want);
  switch (q.form) {
    case fs::Form::kAppend:
      check(q.path_len == (i64)a && q.data_at == q.path_len + 10 && q.data_at + q.data_len == n);
      break;
    case fs::Form::kReplace:
      check(q.path_len == (i64)w && q.data_at == q.path_len + 9 && q.data_at + q.data_len == n);
      check(s.find("APPEND_SEP") == none || s.find("APPEND_SEP") > w);
      break;
    case fs::Form::kExists: check(q.path_len == (i64)e); break;
    case fs::Form::kRead: check(q.path_len == n); break;
    case fs::Form::kRefused: break;
  }
  check(q.path_len >= 0 && q.path_len <= n);
  return 0;
}
