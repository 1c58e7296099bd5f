/*
 * Splits a filesystem request into its form, path length and data span by searching for the
 * separator words.
 */
#include "runtime/caps/fs/request.h"

#include "runtime/base/text.h"
#include "runtime/contract/words.h"

namespace zevo::fs {
namespace {

template <usize N>
i64 find(const u8* s, i64 n, const char (&w)[N]) {
  return text::find(s, n, (const u8*)w, (i64)N - 1);
}
template <usize N>
int count(const u8* s, i64 n, const char (&w)[N]) {
  return text::count(s, n, (const u8*)w, (i64)N - 1);
}

constexpr char kWrite[] = ZV_FS_WRITE_SEP;
constexpr char kAppend[] = ZV_FS_APPEND_SEP;
constexpr char kExists[] = ZV_FS_EXISTS_SEP;

// Separator words that no operation accepts, in the order they are tested.
constexpr const char* kReserved[] = {ZV_FS_RESERVED_WORDS};

Request refused() { return Request{Form::kRefused, 0, 0, 0}; }

Request with_data(Form f, i64 n, i64 at, i64 word_len) {
  // The path ends where the word starts and the data follows the word: n 20 with a word of length
  // 9 at 5 gives data at 14, six bytes long.
  return Request{f, at, at + word_len, n - at - word_len};
}

}  // namespace

Request parse_request(const u8* s, i64 n) {
  i64 w = find(s, n, kWrite);
  i64 a = find(s, n, kAppend);
  i64 e = find(s, n, kExists);
  // Append is chosen only when its word comes before any write word, so a write word after it is
  // left inside the append data.
  if (a >= 0 && (w < 0 || a < w)) {
    if (count(s, n, kAppend) != 1) return refused();
    return with_data(Form::kAppend, n, a, sizeof(kAppend) - 1);
  }
  if (w >= 0) {
    if (count(s, n, kWrite) != 1) return refused();
    return with_data(Form::kReplace, n, w, sizeof(kWrite) - 1);
  }
  // An existence test takes the path before the first word and does not check whether the word
  // repeats.
  if (e >= 0) return Request{Form::kExists, e, 0, 0};
  for (const char* r : kReserved)
    if (text::find(s, n, (const u8*)r, text::length(r)) >= 0) return refused();
  return Request{Form::kRead, n, 0, 0};
}

}  // namespace zevo::fs
