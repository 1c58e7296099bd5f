/*
 * Holds the spawn capability's pure logic: it checks the configured program paths and variable
 * names and reads their ":"-separated lists into fixed slots, checks a request and matches its
 * name against the granted programs, then cuts a checked request at each "ARG_SEP" into
 * NUL-terminated argument and environment pointer lists. check_request must pass before
 * build_arguments, since only it bounds the separator count and the argument bytes that the
 * caller's area and list are sized for. The rest decodes child exec records, wait statuses and
 * children lists, builds reply frames and maps refusal codes to their text.
 */
#include "runtime/caps/spawn/request.h"

#include "runtime/base/text.h"

namespace zevo::spawn {
namespace {

const u8* sep() { return (const u8*)kArgSep; }

i64 cstr_len(const char* s) { return text::length(s); }

// Position of the first ":" at or after `from`, or n.
i64 item_end(const char* v, i64 from, i64 n) {
  while (from < n && v[from] != ':') from++;
  return from;
}

bool same(const u8* a, i64 an, const u8* b, i64 bn) { return an == bn && text::equal(a, b, an); }

// Bytes after the last "/" (the whole path when there is none).
i64 last_component(const u8* p, i64 n, const u8** out) {
  i64 i = n;
  while (i > 0 && p[i - 1] != '/') i--;
  *out = p + i;
  return n - i;
}

bool has_slash(const u8* p, i64 n) {
  for (i64 i = 0; i < n; i++)
    if (p[i] == '/') return true;
  return false;
}

}  // namespace

bool valid_program_path(const u8* p, i64 n) {
  // The upper bound leaves room for the NUL in a 4096-byte slot; a lone "/" is refused because its
  // only component is empty.
  if (n < 2 || n > kProgramSlot - 1) return false;
  if (p[0] != '/') return false;
  i64 start = 1;
  // The loop runs to i == n so the last component is also checked: "/a/" reaches i = 3 with start
  // = 3, giving len 0, so a trailing or doubled "/" is refused.
  for (i64 i = 1; i <= n; i++) {
    if (i < n && p[i] != '/') continue;
    i64 len = i - start;
    if (len == 0) return false;
    if (len == 1 && p[start] == '.') return false;
    if (len == 2 && p[start] == '.' && p[start + 1] == '.') return false;
    start = i + 1;
  }
  return true;
}

bool valid_env_name(const u8* p, i64 n) {
  if (n < 1 || n > kEnvSlot - 1) return false;
  for (i64 i = 0; i < n; i++)
    if (p[i] == '=') return false;
  return true;
}

namespace {

// Reads a ":"-separated list into fixed slots (each item NUL-terminated).
// False on an invalid item, one past `max`, or (when unique) a repeated one.
bool read_list(const char* value, u8* slots, i64 slot_size, i64 max, bool unique,
               bool (*valid)(const u8*, i64), i64* lens, i64* count) {
  *count = 0;
  // nullptr or "" gives an empty list that is valid, with count 0.
  if (value == nullptr || value[0] == 0) return true;
  const i64 n = cstr_len(value);
  for (i64 at = 0;;) {
    i64 end = item_end(value, at, n);
    const u8* item = (const u8*)value + at;
    i64 len = end - at;
    // The count test comes first, so a seventeenth item fails even when valid; an empty item, as
    // in "a::b" or a trailing ":", has len 0 and fails every rule.
    if (*count >= max || !valid(item, len)) return false;
    if (unique)
      for (i64 k = 0; k < *count; k++)
        if (same(slots + k * slot_size, lens[k], item, len)) return false;
    u8* slot = slots + *count * slot_size;
    text::copy(slot, item, len);
    slot[len] = 0;
    lens[(*count)++] = len;
    if (end >= n) return true;
    at = end + 1;
  }
}

}  // namespace

bool read_programs(const char* value, u8* table, i64* lens, i64* count) {
  return read_list(value, table, kProgramSlot, kMaxPrograms, true, valid_program_path, lens, count);
}

bool read_env_names(const char* value, u8* names, i64* lens, i64* count) {
  return read_list(value, names, kEnvSlot, kMaxEnvNames, false, valid_env_name, lens, count);
}

bool last_components_distinct(const u8* table, const i64* lens, i64 count) {
  for (i64 i = 0; i < count; i++) {
    const u8* a;
    i64 an = last_component(table + i * kProgramSlot, lens[i], &a);
    for (i64 j = i + 1; j < count; j++) {
      const u8* b;
      i64 bn = last_component(table + j * kProgramSlot, lens[j], &b);
      if (same(a, an, b, bn)) return false;
    }
  }
  return true;
}

i64 find_program(const u8* name, i64 n, const Grants& g) {
  const bool slash = has_slash(name, n);
  // A bare name never matches while path lookup is off, so the table is not searched.
  if (!slash && g.path_lookup != 1) return -1;
  for (i64 i = 0; i < g.program_count; i++) {
    const u8* path = g.programs + i * kProgramSlot;
    if (slash) {
      if (same(path, g.program_len[i], name, n)) return i;
    } else {
      const u8* last;
      i64 ln = last_component(path, g.program_len[i], &last);
      if (same(last, ln, name, n)) return i;
    }
  }
  return -1;
}

Decision check_request(const u8* req, i64 n, const Grants& g) {
  // Any NUL byte is refused because each piece later becomes a NUL-terminated C string.
  for (i64 i = 0; i < n; i++)
    if (req[i] == 0) return {Verdict::kMalformed, 0, -1, 0};
  i64 name_len = text::find(req, n, sep(), kArgSepLen);
  // With no separator the whole request is the name.
  if (name_len < 0) name_len = n;
  if (name_len == 0 || name_len > kMaxName) return {Verdict::kMalformed, 0, -1, 0};

  i64 seps = 0;
  for (i64 at = name_len; at < n;) {
    i64 k = text::find(req + at, n - at, sep(), kArgSepLen);
    if (k < 0) break;
    seps++;
    at += k + kArgSepLen;
  }
  // Each 7-byte separator becomes one NUL and the last piece gains one, so the block is n - 6 *
  // seps + 1: "lsARG_SEP-l" (n = 11, one separator) needs 6 bytes, "ls\0-l\0".
  if (seps > kMaxSeparators || n - 6 * seps + 1 > kMaxArgBlock)
    return {Verdict::kRefused, kArgvBudget, -1, seps};

  i64 p = find_program(req, name_len, g);
  if (p < 0) {
    bool bare = !has_slash(req, name_len);
    // A failed match is called a lookup refusal only for a bare name while lookup is off;
    // otherwise the program is simply not granted.
    i64 code = (bare && g.path_lookup != 1) ? kLookupDenied : kNotGranted;
    return {Verdict::kRefused, code, -1, seps};
  }
  return {Verdict::kRun, 0, p, seps};
}

i64 build_arguments(const u8* req, i64 n, u8* area, const char** list) {
  i64 pieces = 0, used = 0;
  for (i64 at = 0;;) {
    // At most 33 pieces fit the list's 34 entries, which holds only after check_request.
    i64 k = text::find(req + at, n - at, sep(), kArgSepLen);
    i64 len = k < 0 ? n - at : k;
    list[pieces++] = (const char*)(area + used);
    text::copy(area + used, req + at, len);
    area[used + len] = 0;
    used += len + 1;
    if (k < 0) break;
    at += k + kArgSepLen;
  }
  list[pieces] = nullptr;
  return pieces;
}

i64 build_environment(char* const* envp, const u8* names, const i64* lens, i64 count,
                      const char** list) {
  i64 taken = 0;
  // Entries without "=" are skipped; break keeps an entry from being listed twice when the pass
  // list repeats a name, which read_env_names allows.
  for (i64 e = 0; envp != nullptr && envp[e] != nullptr && taken < kMaxEnvEntries; e++) {
    const u8* entry = (const u8*)envp[e];
    i64 eq = 0;
    while (entry[eq] != 0 && entry[eq] != '=') eq++;
    if (entry[eq] != '=') continue;
    for (i64 k = 0; k < count; k++) {
      if (same(names + k * kEnvSlot, lens[k], entry, eq)) {
        list[taken++] = envp[e];
        break;
      }
    }
  }
  list[taken] = nullptr;
  return taken;
}

i64 stage_refusal(u64 record) {
  // The stage is the quotient: exec_record(4, 2) = 16386, and 16386 / 4096 = 4, which is
  // kExecFailed.
  u64 stage = record / 4096;
  if (stage == (u64)kStageExec) return kExecFailed;
  if (stage == (u64)kStageCloexec || stage == (u64)kStageNoNewPrivs || stage == (u64)kStageScope)
    return kIsolation;
  return kSetupFailed;
}

i64 exit_code(i64 wait_status) {
  // Nonzero low 7 bits mean a signal ended the child; otherwise status 0x0300 gives exit code 3.
  if ((wait_status & 0x7f) != 0) return -1;
  return (wait_status >> 8) & 0xff;
}

i64 read_pids(const u8* s, i64 n, i64* out, i64 max) {
  i64 count = 0, value = 0, digits = 0;
  for (i64 i = 0; i < n && count < max; i++) {
    if (s[i] >= '0' && s[i] <= '9') {
      // Digits past the tenth stop adding to the value, and the digit count then rejects the
      // number, so value cannot overflow.
      if (digits < 10) value = value * 10 + (s[i] - '0');
      digits++;
      continue;
    }
    // Only a non-digit flushes a number, so digits at the very end are dropped; ids of 0 or above
    // 2^31 - 1 are skipped.
    if (digits > 0 && digits <= 10 && value > 0 && value <= 2147483647) out[count++] = value;
    value = 0;
    digits = 0;
  }
  return count;
}

i64 malformed_frame(u8* buf) {
  // The length field counts the bytes after itself: here the tag alone.
  put_le32(buf, 1);
  buf[4] = kTagMalformed;
  return 5;
}

i64 refusal_frame(u8* buf, i64 code) {
  put_le32(buf, 2);
  buf[4] = kTagRefused;
  buf[5] = (u8)code;
  return 6;
}

i64 answer_head(u8* buf, i64 code, i64 output_len) {
  // The decimal goes after the 4-byte length and the tag; exit code 0 gives k = 1, length 3 +
  // output_len and a 7-byte head, and -1 gives 8 bytes.
  i64 k = text::format_signed(buf + 5, code);
  buf[5 + k] = '\n';
  put_le32(buf, (u32)(1 + k + 1 + output_len));
  buf[4] = kTagAnswer;
  return 5 + k + 1;
}

Reply classify_reply(const u8* body, i64 m) {
  // Any frame tagged as an answer counts, a refusal only at exactly tag plus code, and anything
  // else, a malformed tag included, is a plain trap.
  if (m >= 1 && body[0] == kTagAnswer) return Reply::kAnswer;
  if (m == 2 && body[0] == kTagRefused) return Reply::kRefusal;
  return Reply::kPlainTrap;
}

const char* refusal_explanation(i64 code) {
  switch (code) {
    case kArgvBudget: return " has more arguments or bytes than a spawn takes";
    case kNotGranted: return " names a program that ZEVO_CAP_RESOURCES_20 does not grant";
    case kLookupDenied:
      return " names a program by its last component, and ZEVO_SPAWN_PATH_LOOKUP is off";
    case kOutputOver: return " started a program that wrote more than 16384 bytes";
    case kTimeout: return " started a program that ran past its 10 seconds";
    case kExecFailed: return " named a program that could not be started";
    case kIsolation:
      return " cannot be contained on this system (no PID namespace, and no proven children "
             "list with signal scoping)";
    // kSetupFailed and any unknown code share this text.
    default: return " could not be set up (pipes or a process for it)";
  }
}

const char* refusal_reason(i64 code) {
  switch (code) {
    case kArgvBudget: return "spawn/argv-budget";
    case kNotGranted: return "spawn/program-not-granted";
    case kLookupDenied: return "spawn/path-lookup-denied";
    case kOutputOver: return "spawn/output-budget";
    case kTimeout: return "spawn/timeout";
    case kExecFailed: return "spawn/exec-failed";
    case kIsolation: return "spawn/isolation-unavailable";
    default: return "spawn/setup-failed";
  }
}

}  // namespace zevo::spawn
