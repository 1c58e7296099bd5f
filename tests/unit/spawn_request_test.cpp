// Spawn requests: checking, program match, argument and environment lists,
// frames, child results and reasons.
#include "runtime/caps/spawn/request.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

namespace {

// Builds the granted-program table from a colon list and expects the read to succeed; grants()
// bundles the table with a path-lookup flag.
struct Table {
  std::vector<u8> programs = std::vector<u8>(spawn::kMaxPrograms * spawn::kProgramSlot, 0);
  i64 lens[spawn::kMaxPrograms] = {};
  i64 count = 0;
  explicit Table(const char* list) {
    EXPECT_TRUE(spawn::read_programs(list, programs.data(), lens, &count));
  }
  spawn::Grants grants(i64 lookup) const { return {programs.data(), lens, count, lookup}; }
};

// "run N" (table index), "M", or "R code".
std::string decide(const std::string& req, const Table& t, i64 lookup) {
  // The request is passed as bytes with an explicit length, so embedded NULs reach check_request
  // instead of ending the string.
  spawn::Decision d =
      spawn::check_request((const u8*)req.data(), (i64)req.size(), t.grants(lookup));
  // d.program is read only for kRun and d.code only for kRefused.
  switch (d.verdict) {
    case spawn::Verdict::kRun: return "run " + std::to_string(d.program);
    case spawn::Verdict::kMalformed: return "M";
    case spawn::Verdict::kRefused: return "R" + std::to_string(d.code);
  }
  return "?";
}

// The separator is the literal 7-byte text "ARG_SEP"; each copy is followed by arg, so seps(2,
// "x") is "ARG_SEPxARG_SEPx".
std::string seps(int k, const std::string& arg = "") {
  std::string s;
  for (int i = 0; i < k; i++) s += "ARG_SEP" + arg;
  return s;
}

std::vector<std::string> arguments(const std::string& req) {
  // The area is prefilled with 0xee. The pointer list has room for the program name, up to
  // kMaxSeparators arguments and the closing null.
  std::vector<u8> area(spawn::kMaxArgBlock, 0xee);
  const char* list[spawn::kMaxSeparators + 2];
  i64 n = spawn::build_arguments((const u8*)req.data(), (i64)req.size(), area.data(), list);
  EXPECT_EQ(list[n], nullptr);
  std::vector<std::string> out;
  for (i64 i = 0; i < n; i++) {
    // Each returned pointer must lie inside the area, so the strings are copied there with
    // terminators rather than pointing into the request.
    EXPECT_GE((const u8*)list[i], area.data());
    EXPECT_LT((const u8*)list[i], area.data() + area.size());
    out.push_back(list[i]);
  }
  return out;
}

}  // namespace

// Checks run in a fixed order: a malformed request (a NUL anywhere, an empty program name, or a
// name over 4095 bytes) gives M before any other check. The argument budget then gives R0 before
// the program is looked up, and only then is the name matched.
TEST(SpawnRequest, Decisions) {
  // Table indices are 0 for /bin/echo, 1 for /bin/ls and 2 for /usr/bin/env, so "run 2" means env.
  const Table t("/bin/echo:/bin/ls:/usr/bin/env");
  // R1 means not granted and R2 means path lookup denied. A name with any slash is only matched
  // exactly, so "./echo" gives R1 even without lookup. A name without a slash matches a program's
  // last component when lookup is on and gives R2 when it is off. Directory parts ("bin") and
  // prefixes ("ech") never match.
  struct Case {
    std::string req;
    i64 lookup;
    const char* out;
  } cases[] = {
      // Malformed: NUL, empty name, name over 4095 bytes.
      {std::string("/bin/echo\0", 10), 0, "M"},
      {std::string("/bin/echoARG_SEPa\0b", 19), 1, "M"},
      {"", 0, "M"},
      {"ARG_SEP", 0, "M"},
      {"ARG_SEP/bin/echo", 1, "M"},
      {std::string(4096, 'x'), 1, "M"},
      {"/" + std::string(4095, 'x'), 0, "M"},
      // A NUL is malformed even when the request would be refused otherwise.
      {std::string("nothing\0", 8) + seps(40), 0, "M"},
      // Exact matches only.
      {"/bin/echo", 0, "run 0"},
      {"/bin/echoARG_SEPhi", 0, "run 0"},
      {"/usr/bin/env", 1, "run 2"},
      {"/usr/bin/echo", 1, "R1"},
      {"./echo", 1, "R1"},
      {"./echo", 0, "R1"},
      {"/bin/../bin/ls", 1, "R1"},
      {"/bin/ls/", 1, "R1"},
      {"/bin/echo ", 0, "R1"},
      {"/BIN/ECHO", 0, "R1"},
      // Bare names: last component under path lookup, refused otherwise.
      {"echoARG_SEPhi", 1, "run 0"},
      {"echoARG_SEPhi", 0, "R2"},
      {"env", 1, "run 2"},
      {"ls", 1, "run 1"},
      {"lsARG_SEP", 1, "run 1"},
      {"cat", 1, "R1"},
      {"cat", 0, "R2"},
      {"bin", 1, "R1"},
      {"ech", 1, "R1"},
      // Argument budget: 32 separators, a block of 4096 bytes.
      {"/bin/echo" + seps(32), 0, "run 0"},
      {"/bin/echo" + seps(33), 0, "R0"},
      {"nothing" + seps(33), 0, "R0"},  // the budget comes before the lookup
      {"/bin/echoARG_SEP" + std::string(4096 - 10 - 1, 'a'), 0, "run 0"},
      {"/bin/echoARG_SEP" + std::string(4096 - 10, 'a'), 0, "R0"},
      {"/bin/echo" + seps(32, std::string(126, 'b')), 0, "run 0"},  // 9 + 32*126 + 33 = 4074
      {"/bin/echo" + seps(32, std::string(127, 'b')), 0, "R0"},     // 4106
  };
  // Budget arithmetic: the arguments "/bin/echo" and 4085 'a' bytes need 10 + 4086 = 4096 bytes
  // with their NULs and fit; one more byte needs 4097 and gives R0. With 32 separators each
  // followed by 126 bytes: 9 + 32*126 + 33 NULs = 4074 fits; 127 bytes gives 4106.
  for (const Case& c : cases)
    EXPECT_EQ(decide(c.req, t, c.lookup), c.out) << c.req.substr(0, 60) << " lookup " << c.lookup;
}

TEST(SpawnRequest, SeparatorsDoNotOverlap) {
  const Table t("/bin/echo");
  // "ARG_SEPARG_SEP" is two separators with an empty argument between them.
  EXPECT_EQ(arguments("/bin/echoARG_SEPARG_SEP"), (std::vector<std::string>{"/bin/echo", "", ""}));
  EXPECT_EQ(arguments("/bin/echoARG_SEPARG_SEPx"),
            (std::vector<std::string>{"/bin/echo", "", "x"}));
  // The request is scanned left to right: "ARG_SE" is no separator, so the first full "ARG_SEP"
  // ends the name at "/bin/echoARG_SE". That name is not granted, hence R1 below.
  EXPECT_EQ(arguments("/bin/echoARG_SEARG_SEPP"),
            (std::vector<std::string>{"/bin/echoARG_SE", "P"}));
  EXPECT_EQ(decide("/bin/echoARG_SEARG_SEPP", t, 0), "R1");
}

TEST(SpawnRequest, ArgumentLists) {
  EXPECT_EQ(arguments("/bin/echo"), (std::vector<std::string>{"/bin/echo"}));
  // A bare name stays as given in the first argument rather than being replaced by the matched
  // path, and a trailing separator adds an empty final argument.
  EXPECT_EQ(arguments("echoARG_SEPhi"), (std::vector<std::string>{"echo", "hi"}));
  EXPECT_EQ(arguments("lsARG_SEP"), (std::vector<std::string>{"ls", ""}));
  // Shell syntax in an argument is passed on as plain bytes.
  EXPECT_EQ(arguments("shARG_SEP-cARG_SEPecho $HOME; exit 3"),
            (std::vector<std::string>{"sh", "-c", "echo $HOME; exit 3"}));
  // The largest list fills the area exactly.
  std::string req = "/bin/echo" + seps(32, std::string(126, 'b')) + std::string(22, 'c');
  // req is 9 + 32*(7 + 126) + 22 = 4287 bytes. Each 7-byte separator becomes one NUL (6 fewer
  // bytes each) and a final NUL is added, so the block is 4287 - 192 + 1 = 4096, exactly
  // kMaxArgBlock.
  auto args = arguments(req);
  ASSERT_EQ(args.size(), 33u);
  EXPECT_EQ(args[32], std::string(126, 'b') + std::string(22, 'c'));
  i64 block = 0;
  for (const auto& a : args) block += (i64)a.size() + 1;
  EXPECT_EQ(block, (i64)req.size() - 6 * 32 + 1);
  EXPECT_EQ(block, spawn::kMaxArgBlock);
}

// find_program returns the table index or -1. A slash-free name matches a last component only with
// lookup on; anything containing a slash must equal a full entry.
TEST(SpawnRequest, FindProgram) {
  const Table t("/bin/ls:/opt/tools/run:/x");
  auto find = [&](const std::string& name, i64 lookup) {
    return spawn::find_program((const u8*)name.data(), (i64)name.size(), t.grants(lookup));
  };
  EXPECT_EQ(find("/bin/ls", 0), 0);
  EXPECT_EQ(find("/opt/tools/run", 0), 1);
  EXPECT_EQ(find("run", 1), 1);
  EXPECT_EQ(find("x", 1), 2);
  EXPECT_EQ(find("run", 0), -1);
  EXPECT_EQ(find("tools/run", 1), -1);
  EXPECT_EQ(find("/x/", 1), -1);
  EXPECT_EQ(find("/", 1), -1);
}

TEST(SpawnRequest, EnvironmentFilter) {
  std::vector<u8> names(spawn::kMaxEnvNames * spawn::kEnvSlot, 0);
  i64 lens[spawn::kMaxEnvNames];
  i64 count = 0;
  // Four names are passed; "EMPTY" checks that a present but empty value still passes.
  ASSERT_TRUE(spawn::read_env_names("PATH:LANG:EMPTY:A", names.data(), lens, &count));
  // An entry passes only when its text up to the first '=' equals a listed name. That excludes
  // "PATHX", "LANG" with no '=', "=x", and unlisted names such as HOME. "LANG=C=D" splits at its
  // first '=', and a repeated name keeps every entry in envp order.
  std::vector<std::string> env = {"HOME=/root", "PATH=/bin",    "PATHX=no",     "LANG",
                                  "LANG=C=D",   "EMPTY=",       "PATH=/second", "A=1",
                                  "=x",         "ZEVO_ALLOW=20"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Sized for kMaxEntries entries plus the closing null.
  const char* list[spawn::kMaxEnvEntries + 1];
  i64 n = spawn::build_environment(envp.data(), names.data(), lens, count, list);
  std::vector<std::string> got(list, list + n);
  EXPECT_EQ(got,
            (std::vector<std::string>{"PATH=/bin", "LANG=C=D", "EMPTY=", "PATH=/second", "A=1"}));
  EXPECT_EQ(list[n], nullptr);
  // Entries are passed as they are (the same addresses).
  EXPECT_EQ(list[0], envp[1]);

  // An empty pass list gives an empty environment.
  EXPECT_EQ(spawn::build_environment(envp.data(), names.data(), lens, 0, list), 0);
  // Even with nothing to pass, the list is closed with a null.
  EXPECT_EQ(list[0], nullptr);

  // At most 64 entries.
  std::vector<std::string> many;
  // Seventy entries all match "A"; only the first 64, in envp order, are kept, and the surplus is
  // dropped without an error.
  for (int i = 0; i < 70; i++) many.push_back("A=" + std::to_string(i));
  std::vector<char*> mp;
  for (auto& e : many) mp.push_back(e.data());
  mp.push_back(nullptr);
  n = spawn::build_environment(mp.data(), names.data(), lens, count, list);
  EXPECT_EQ(n, 64);
  EXPECT_STREQ(list[63], "A=63");
  EXPECT_EQ(list[64], nullptr);
}

TEST(SpawnRequest, ChildResults) {
  using spawn::exec_record;
  // exec_record packs a stage and a second value as stage * 4096 + value. In the shown cases only
  // the stage decides the code: stages 1, 2 and 6 give 6, stage 4 gives 5 for any value, and 0, 3,
  // 5 and 9 give 7.
  EXPECT_EQ(spawn::stage_refusal(exec_record(0, 1)), 7);
  EXPECT_EQ(spawn::stage_refusal(exec_record(1, 1)), 6);
  EXPECT_EQ(spawn::stage_refusal(exec_record(2, 1)), 6);
  EXPECT_EQ(spawn::stage_refusal(exec_record(3, 1)), 7);
  EXPECT_EQ(spawn::stage_refusal(exec_record(4, 2)), 5);
  EXPECT_EQ(spawn::stage_refusal(exec_record(4, 4095)), 5);
  EXPECT_EQ(spawn::stage_refusal(exec_record(5, 11)), 7);
  EXPECT_EQ(spawn::stage_refusal(exec_record(6, 1)), 6);
  EXPECT_EQ(spawn::stage_refusal(exec_record(9, 1)), 7);
  EXPECT_EQ(exec_record(4, 13), 4u * 4096 + 13);

  EXPECT_EQ(spawn::exit_code(0), 0);
  // A normal exit carries its code in bits 8 to 15 of the wait status; a status that reports a
  // signal gives -1.
  EXPECT_EQ(spawn::exit_code(3 << 8), 3);
  EXPECT_EQ(spawn::exit_code(255 << 8), 255);
  EXPECT_EQ(spawn::exit_code(9), -1);          // SIGKILL
  EXPECT_EQ(spawn::exit_code(0x80 | 11), -1);  // SIGSEGV with a core dump
}

// Each number counts only when a space or newline follows it, so a cut-off "45" is dropped. Zero
// and values above 2147483647 are skipped, and reading stops after max numbers.
TEST(SpawnRequest, ChildrenLists) {
  struct Case {
    std::string text;
    i64 max;
    std::vector<i64> pids;
  };
  const std::vector<Case> cases = {
      {"", 8, {}},
      {"123 ", 8, {123}},
      {"123 456 7 ", 8, {123, 456, 7}},
      {"123 45", 8, {123}},     // cut off at the end of the text
      {"1 2 3 4 ", 2, {1, 2}},  // at most max
      {"0 2147483647 2147483648 99999999999 12 ", 8, {2147483647, 12}},  // out of range
      {"\n5\n", 8, {5}},
  };
  for (const Case& c : cases) {
    // The buffer is one longer than max and filled with -7; only the first n values are compared.
    std::vector<i64> out(c.max + 1, -7);
    i64 n = spawn::read_pids((const u8*)c.text.data(), (i64)c.text.size(), out.data(), c.max);
    out.resize(n);
    EXPECT_EQ(out, c.pids) << c.text;
  }
}

TEST(SpawnRequest, Frames) {
  u8 buf[32];
  // Every frame starts with a little-endian length of the bytes after it. A malformed frame
  // carries only the tag M; a refusal frame carries R and one code byte.
  ASSERT_EQ(spawn::malformed_frame(buf), 5);
  EXPECT_EQ(std::string((char*)buf, 5), std::string("\x01\0\0\0M", 5));
  ASSERT_EQ(spawn::refusal_frame(buf, 4), 6);
  EXPECT_EQ(std::string((char*)buf, 6), std::string("\x02\0\0\0R\x04", 6));

  // The answer head is the length, the tag A, the decimal code and a newline. The length also
  // counts the output bytes that follow: for code 255 and 16384 output bytes it is 5 + 16384 =
  // 16389 = 0x4005, written 05 40 00 00.
  struct Case {
    i64 code, out;
    std::string head;
  } cases[] = {
      {0, 3, std::string("\x06\0\0\0A0\n", 7)},
      {255, 16384, std::string("\x05\x40\0\0A255\n", 9)},
      {-1, 0, std::string("\x04\0\0\0A-1\n", 8)},
  };
  for (const Case& c : cases) {
    i64 h = spawn::answer_head(buf, c.code, c.out);
    EXPECT_LE(h, spawn::kMaxAnswerHead);
    EXPECT_EQ(std::string((char*)buf, (size_t)h), c.head) << c.code;
    EXPECT_EQ(spawn::get_le32(buf), (u32)(h - 4 + c.out));
  }
  // The largest answer fits the runtime's reply bound.
  EXPECT_LE(1 + 4 + spawn::kOutputBudget, spawn::kMaxReply);

  // Both helpers store the least significant byte first, so 0x1004 puts 4 in byte 0 and 0x10 in
  // byte 1.
  spawn::put_le32(buf, 0x01020304u);
  EXPECT_EQ(std::string((char*)buf, 4), "\x04\x03\x02\x01");
  EXPECT_EQ(spawn::get_le32((const u8*)"\xff\xff\xff\xff"), 0xffffffffu);
  spawn::put_le64(buf, 0x1004);
  EXPECT_EQ(spawn::get_le64(buf), 0x1004u);
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 0x10);
}

TEST(SpawnRequest, RepliesAsTheRuntimeTakesThem) {
  using R = spawn::Reply;
  auto take = [](const std::string& body) {
    return spawn::classify_reply((const u8*)body.data(), (i64)body.size());
  };
  // A leading A is an answer whatever follows. R is a refusal only with exactly one code byte,
  // even a zero byte. A bare R, R with two bytes, M in any form, and any other tag are plain
  // traps.
  EXPECT_EQ(take("A"), R::kAnswer);
  EXPECT_EQ(take("A0\nok\n"), R::kAnswer);
  EXPECT_EQ(take(std::string("R\0", 2)), R::kRefusal);
  EXPECT_EQ(take("R\x09"), R::kRefusal);
  EXPECT_EQ(take("R"), R::kPlainTrap);
  EXPECT_EQ(take("R\x01\x01"), R::kPlainTrap);
  EXPECT_EQ(take("M"), R::kPlainTrap);
  EXPECT_EQ(take("M\x01"), R::kPlainTrap);
  EXPECT_EQ(take("X"), R::kPlainTrap);
}

TEST(SpawnRequest, Reasons) {
  const char* expected[] = {"spawn/argv-budget",
                            "spawn/program-not-granted",
                            "spawn/path-lookup-denied",
                            "spawn/output-budget",
                            "spawn/timeout",
                            "spawn/exec-failed",
                            "spawn/isolation-unavailable",
                            "spawn/setup-failed"};
  // Codes 0 to 7 map in order; 8, 255 and any other code shown past the table fall back to
  // setup-failed.
  for (i64 c = 0; c < 8; c++) EXPECT_STREQ(spawn::refusal_reason(c), expected[c]) << c;
  EXPECT_STREQ(spawn::refusal_reason(8), "spawn/setup-failed");
  EXPECT_STREQ(spawn::refusal_reason(255), "spawn/setup-failed");
}
