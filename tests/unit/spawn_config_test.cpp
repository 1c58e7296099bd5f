// Spawn configuration: the program and environment lists, the path lookup
// switch and the last-component rule.
#include "runtime/caps/spawn/request.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

namespace {

// The table is filled with 0xee, so a missing NUL after a name shows up in at(). count starts at
// -1, so a read that never writes it is visible.
struct Programs {
  std::vector<u8> table = std::vector<u8>(spawn::kMaxPrograms * spawn::kProgramSlot, 0xee);
  i64 lens[spawn::kMaxPrograms] = {};
  i64 count = -1;
  bool read(const char* v) { return spawn::read_programs(v, table.data(), lens, &count); }
  // Slot i starts at i * kProgramSlot; the byte just past the reported length must be the
  // terminator the reader wrote.
  std::string at(i64 i) const {
    const u8* p = table.data() + i * spawn::kProgramSlot;
    EXPECT_EQ(p[lens[i]], 0) << "slot " << i << " is NUL-terminated";
    return std::string((const char*)p, (size_t)lens[i]);
  }
};

// Same setup as Programs for environment names, using kEnvSlot-sized slots and the same 0xee fill
// and -1 count.
struct Names {
  std::vector<u8> table = std::vector<u8>(spawn::kMaxEnvNames * spawn::kEnvSlot, 0xee);
  i64 lens[spawn::kMaxEnvNames] = {};
  i64 count = -1;
  bool read(const char* v) { return spawn::read_env_names(v, table.data(), lens, &count); }
};

// Builds a colon-separated list with no leading or trailing colon, the form the list readers
// accept.
std::string join(const std::vector<std::string>& items) {
  std::string s;
  for (size_t i = 0; i < items.size(); i++) s += (i ? ":" : "") + items[i];
  return s;
}

}  // namespace

// A program path must start with a slash, have no empty, "." or ".." component and end in a
// nonempty name. Any other byte, including a space or 0xff, is accepted, and "..y" or "..." are
// plain names. The last two cases put the length limit between 4095 bytes (accepted) and 4096
// (refused).
TEST(SpawnConfig, ProgramPathRule) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"/bin/ls", true},
      {"/a", true},
      {"/bin/a b", true},
      {"/.x/..y/...", true},
      {"/bin/ls\xff", true},
      {"/", false},
      {"/bin/", false},
      {"/bin//ls", false},
      {"//bin", false},
      {"/bin/./ls", false},
      {"/bin/../ls", false},
      {"/.", false},
      {"/..", false},
      {"bin/ls", false},
      {"", false},
      {"x", false},
      {"/" + std::string(4094, 'a'), true},
      {"/" + std::string(4095, 'a'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spawn::valid_program_path((const u8*)c.path.data(), (i64)c.path.size()), c.ok)
        << c.path.substr(0, 40);
}

TEST(SpawnConfig, ProgramList) {
  Programs p;
  // Both an absent and an empty list succeed with zero programs, so no list means no grants rather
  // than an error.
  EXPECT_TRUE(p.read(nullptr));
  EXPECT_EQ(p.count, 0);
  EXPECT_TRUE(p.read(""));
  EXPECT_EQ(p.count, 0);

  ASSERT_TRUE(p.read("/bin/ls:/usr/bin/env"));
  ASSERT_EQ(p.count, 2);
  EXPECT_EQ(p.at(0), "/bin/ls");
  EXPECT_EQ(p.at(1), "/usr/bin/env");

  const std::string longest = "/" + std::string(4094, 'p');
  // The longest accepted path still fits its slot together with its terminator, checked in the
  // second slot.
  ASSERT_TRUE(p.read(("/x:" + longest).c_str()));
  EXPECT_EQ(p.at(1), longest);

  // Any one bad item refuses the whole list. Bad items are duplicates, even when not adjacent,
  // empty items from a leading, trailing or doubled colon, and any path that fails the path rule.
  for (const char* bad :
       {"/bin/ls:/bin/ls", "/bin/ls:", ":/bin/ls", "/bin/ls::/bin/sh", ":", "/", "/bin/",
        "/bin//ls", "/bin/./ls", "/bin/../ls", "bin/ls", "/bin/sh:/bin/ls:/bin/sh"}) {
    // A fresh reader per case keeps a failed read from leaving state for the next one.
    Programs q;
    EXPECT_FALSE(q.read(bad)) << bad;
  }
}

// Sixteen programs is the limit: the 16-item list is read in full, and adding a 17th makes the
// same reader refuse.
TEST(SpawnConfig, SixteenProgramsAtMost) {
  std::vector<std::string> items;
  for (int i = 0; i < 16; i++) items.push_back("/p" + std::to_string(i));
  Programs p;
  ASSERT_TRUE(p.read(join(items).c_str()));
  EXPECT_EQ(p.count, 16);
  EXPECT_EQ(p.at(15), "/p15");
  items.push_back("/p16");
  EXPECT_FALSE(p.read(join(items).c_str()));
}

TEST(SpawnConfig, EnvironmentNames) {
  Names n;
  ASSERT_TRUE(n.read("PATH:HOME:LANG"));
  EXPECT_EQ(n.count, 3);
  EXPECT_EQ(std::string((const char*)n.table.data() + spawn::kEnvSlot, 4), "HOME");
  // "HOME" sits in slot 1 and is followed by a NUL, like program slots.
  EXPECT_EQ(n.table[spawn::kEnvSlot + 4], 0);
  // Unlike programs, environment names may repeat. Names may be up to 255 bytes, a name may not
  // contain '=', and empty items are refused as for programs.
  ASSERT_TRUE(n.read("A:A"));  // repeats are allowed
  EXPECT_EQ(n.count, 2);
  ASSERT_TRUE(n.read(std::string(255, 'N').c_str()));
  EXPECT_TRUE(n.read(nullptr));
  EXPECT_EQ(n.count, 0);
  EXPECT_TRUE(n.read(""));
  EXPECT_EQ(n.count, 0);
  for (const std::string& bad : {std::string("A=B"), std::string("A::B"), std::string("A:"),
                                 std::string(":A"), std::string("="), std::string(256, 'N')}) {
    Names m;
    EXPECT_FALSE(m.read(bad.c_str())) << bad.substr(0, 20);
  }
  // Sixteen names is also the limit for the pass list.
  std::vector<std::string> items(16, "X");
  EXPECT_TRUE(n.read(join(items).c_str()));
  items.push_back("X");
  EXPECT_FALSE(n.read(join(items).c_str()));
}

// Only the text after the last slash is compared: "/bin/ls" and "/bin/lsx" differ, and "/ls/bin"
// ends in "bin". Every list here must still read successfully, because read_programs allows
// repeated last components as long as the full paths differ.
TEST(SpawnConfig, LastComponentsDistinct) {
  struct Case {
    const char* list;
    bool distinct;
  } cases[] = {
      {"/bin/ls:/usr/bin/ls", false}, {"/bin/ls:/bin/lsx", true},  {"/a/b:/b", false},
      {"/bin/ls:/ls/bin", true},      {"/x/sh:/y/sh:/z/q", false}, {"/only", true},
  };
  for (const Case& c : cases) {
    Programs p;
    ASSERT_TRUE(p.read(c.list)) << c.list;
    EXPECT_EQ(spawn::last_components_distinct(p.table.data(), p.lens, p.count), c.distinct)
        << c.list;
  }
}
