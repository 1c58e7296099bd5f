/*
 * Parses the broker setting's two descriptor numbers and builds the trap line written for a
 * refusal reply, working only on the bytes and buffer passed in.
 */
#include "runtime/caps/broker/broker_text.h"

#include "runtime/base/text.h"

namespace zevo::broker {

namespace {

// A descriptor number of 1 to 19 digits in 3..1023; -1 otherwise.
i64 fd_number(const u8* s, i64 n) {
  i64 v = text::parse_decimal(s, n);  // -1 for empty, too long or non-digit
  return v >= 3 && v <= 1023 ? v : -1;
}

bool name_byte(u8 c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-';
}

}  // namespace

bool parse_fds(const char* value, i64* write_fd, i64* read_fd) {
  const u8* v = (const u8*)(value != nullptr ? value : "");
  const i64 n = text::length((const char*)v);
  i64 comma = 0;
  while (comma < n && v[comma] != ',') comma++;
  // With no comma at all the setting is malformed; a second comma falls into the read end's text,
  // where the parse rejects it as a non-digit.
  if (comma == n) return false;
  const i64 w = fd_number(v, comma);
  const i64 r = fd_number(v + comma + 1, n - comma - 1);
  // The two ends must differ, so "5,5" is refused.
  if (w < 0 || r < 0 || w == r) return false;
  *write_fd = w;
  *read_fd = r;
  return true;
}

i64 refusal_line(u8* buf, const u8* reply, i64 n) {
  i64 len = 0;
  while (len < kMaxRefusalName && 1 + len < n && name_byte(reply[1 + len])) len++;
  i64 pos = text::append(buf, 0, "ZEVO_TRAP {:kind :capability :wire 42 :refusal :");
  if (len == 0) {
    pos = text::append(buf, pos, "unnamed");
  } else {
    pos = text::append(buf, pos, (const char*)reply + 1, len);
  }
  return text::append(buf, pos, "}\n");
}

}  // namespace zevo::broker
