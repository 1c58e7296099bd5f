/*
 * Tests the filesystem path helpers. canonicalize turns a request and a working directory into an
 * absolute, lexically normalized path. select_root matches that path against granted directory or
 * single-file roots, tried in list order. next_component, splice_link, drop_last, is_dot and
 * is_dot_dot support walking a path one component at a time with link text spliced in, and
 * is_temp_name recognizes temporary names. canon and Roots wrap the raw buffer APIs as strings.
 */
#include "runtime/caps/fs/canon.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;

namespace {

// Canonical form as a string, or "<refused>".
std::string canon(const std::string& path, const std::string& cwd = "") {
  // Prefilling with 0xAA means the NUL check below passes only if canonicalize wrote a terminator.
  std::vector<u8> out(fs::kCanonCapacity, 0xAA);
  i64 n = fs::canonicalize((const u8*)path.data(), (i64)path.size(), (const u8*)cwd.data(),
                           (i64)cwd.size(), out.data());
  // A negative count means the path was refused.
  if (n < 0) return "<refused>";
  EXPECT_EQ(out[(size_t)n], 0) << "not NUL-terminated: " << path;
  return std::string((const char*)out.data(), (size_t)n);
}

struct Roots {
  // Each root takes a fixed slot of kRootSlot bytes in one flat buffer. lens and files are
  // parallel arrays indexed by count.
  std::vector<u8> paths = std::vector<u8>(16 * fs::kRootSlot, 0);
  std::vector<i64> lens = std::vector<i64>(16, 0);
  bool files[16] = {};
  i64 count = 0;
  void add(const std::string& r, bool file = false) {
    std::copy(r.begin(), r.end(), paths.begin() + count * fs::kRootSlot);
    files[count] = file;
    lens[(size_t)count++] = (i64)r.size();
  }
  // "index:relative" or "none".
  std::string select(const std::string& c) const {
    i64 idx = -1;
    // The result is the offset in c where the part relative to the root begins, with the matching
    // root's index in idx; it is negative when no root matches.
    i64 at = fs::select_root((const u8*)c.data(), (i64)c.size(), paths.data(), lens.data(), files,
                             count, &idx);
    if (at < 0) return "none";
    return std::to_string(idx) + ":" + c.substr((size_t)at);
  }
};

}  // namespace

// Slashes collapse, trailing "/" and "." drop, and ".." removes the previous component but stops
// at "/" instead of failing. Relative paths join the working directory. An empty working directory
// or an empty path is refused.
TEST(FsCanon, TextRules) {
  struct Case {
    const char* in;
    const char* cwd;
    const char* out;
  } cases[] = {
      {"/", "", "/"},
      {"//", "", "/"},
      {"/srv/site/", "", "/srv/site"},
      {"/srv//site/.", "", "/srv/site"},
      {"/srv/site/a/../b", "", "/srv/site/b"},
      {"/srv/site/../etc/passwd", "", "/srv/etc/passwd"},
      {"/..", "", "/"},
      {"/../../a", "", "/a"},
      {"/a/./b/./", "", "/a/b"},
      {"/a/..", "", "/"},
      {"/a/b/../../..", "", "/"},
      {"/.../..a/a..", "", "/.../..a/a.."},  // only exact "." and ".." are special
      {"/a\\b/\xff\xfe", "", "/a\\b/\xff\xfe"},
      {"data/a.json", "/home/op", "/home/op/data/a.json"},
      {"./x", "/w", "/w/x"},
      {"..", "/w", "/"},
      {"../../..", "/w/v", "/"},
      {".", "/", "/"},
      {"x", "/", "/x"},
      {"data/a.json", "", "<refused>"},  // no working directory
      {"", "/w", "<refused>"},
  };
  for (const Case& c : cases) EXPECT_EQ(canon(c.in, c.cwd), c.out) << c.in << " in " << c.cwd;
}

// A NUL byte anywhere refuses the path: the kernel would stop reading at it,
// so "..\0x" would reach it as "..".
TEST(FsCanon, NulBytesAreRefused) {
  using namespace std::string_literals;
  // The last case is 4095 bytes, under the length limit, so only its trailing NUL causes the
  // refusal.
  const std::string cases[] = {
      "/srv/site/..\0x"s,
      "/srv/site/a\0"s,
      "\0"s,
      "\0/etc/passwd"s,
      "/a\0b/c"s,
      "..\0x"s,
      "/"s + std::string(4093, 'a') + "\0"s,
  };
  for (const std::string& c : cases) {
    EXPECT_EQ(canon(c, "/w/v"), "<refused>") << c.size();
    EXPECT_EQ(canon(c), "<refused>") << c.size();
  }
  // The same paths without the NUL are fine.
  EXPECT_EQ(canon("/srv/site/..x"), "/srv/site/..x");
  EXPECT_EQ(canon("../x", "/w/v"), "/w/x");
}

// The request itself must be under 4096 bytes before any normalizing. A joined relative result
// must be under 4096 bytes only once ".." has been applied.
TEST(FsCanon, LengthLimits) {
  std::string a4095 = "/" + std::string(4094, 'a');
  EXPECT_EQ(canon(a4095), a4095);
  EXPECT_EQ(canon(a4095 + "/"), "<refused>");  // the request itself is 4096 bytes
  // 4096 bytes that would shrink to "/" are still refused.
  std::string shrinking = "/" + std::string(4095, '/');
  // 4096 slashes are refused even though they would shrink to "/"; 4095 slashes give "/".
  EXPECT_EQ(canon(shrinking), "<refused>");
  EXPECT_EQ(canon(shrinking.substr(1)), "/");
  // Relative joins: the result must stay below 4096 bytes.
  std::string cwd = "/" + std::string(2000, 'c');
  // 2001 bytes of cwd, 1 joining slash and 2093 relative bytes make 4095.
  std::string rel_ok(4095 - 2001 - 1, 'r');  // cwd + "/" + rel = 4095
  EXPECT_EQ(canon(rel_ok, cwd), cwd + "/" + rel_ok);
  EXPECT_EQ(canon(rel_ok + "r", cwd), "<refused>");
  // A join that grows past 4096 and comes back below is fine.
  std::string long_cwd = "/" + std::string(4094, 'c');
  // The join first reaches 4095 + 1 + 4003 = 8099 bytes and then collapses back to long_cwd, so
  // kCanonCapacity must hold the uncollapsed join.
  std::string back = std::string(4000, 'x') + "/..";
  EXPECT_EQ(canon(back, long_cwd), long_cwd);
  // The largest possible join still fits the buffer (and is refused).
  EXPECT_EQ(canon(std::string(4095, 'y'), long_cwd), "<refused>");
}

// A root matches only at a component boundary: "/srv/sitex" is not under "/srv/site", and shorter
// prefixes match nothing. An exact match leaves an empty remainder, and the root "/" matches every
// path.
TEST(FsCanon, SelectRoot) {
  Roots r;
  r.add("/srv/site");
  r.add("/tmp");
  EXPECT_EQ(r.select("/srv/site"), "0:");
  EXPECT_EQ(r.select("/srv/site/a"), "0:a");
  EXPECT_EQ(r.select("/srv/site/a/b"), "0:a/b");
  EXPECT_EQ(r.select("/srv/sitex"), "none");
  EXPECT_EQ(r.select("/srv/sitex/a"), "none");
  EXPECT_EQ(r.select("/srv/sit"), "none");
  EXPECT_EQ(r.select("/srv"), "none");
  EXPECT_EQ(r.select("/tmp/x"), "1:x");
  EXPECT_EQ(r.select("/"), "none");

  // Roots are tried in list order rather than by longest match, so grant order decides both the
  // index and the remainder.
  Roots overlap;  // the first match wins
  overlap.add("/srv");
  overlap.add("/srv/site");
  EXPECT_EQ(overlap.select("/srv/site/a"), "0:site/a");
  Roots reverse;
  reverse.add("/srv/site");
  reverse.add("/srv");
  EXPECT_EQ(reverse.select("/srv/site/a"), "0:a");
  EXPECT_EQ(reverse.select("/srv/other"), "1:other");

  Roots top;
  top.add("/");
  EXPECT_EQ(top.select("/"), "0:");
  EXPECT_EQ(top.select("/etc/passwd"), "0:etc/passwd");

  Roots none;
  EXPECT_EQ(none.select("/a"), "none");
}

// A file root matches its exact path only, never a child, a prefix or a longer name.
TEST(FsCanon, FileRootsMatchOnlyThemselves) {
  Roots r;
  r.add("/proc/meminfo", true);
  r.add("/proc/uptime", true);
  r.add("/var/lib/hostwatch");
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"/proc/meminfo", "0:"},
      {"/proc/uptime", "1:"},
      {"/proc/meminfo/x", "none"},
      {"/proc/meminfox", "none"},
      {"/proc/memin", "none"},
      {"/proc", "none"},
      {"/proc/self/environ", "none"},
      {"/proc/1/environ", "none"},
      {"/", "none"},
      {"/var/lib/hostwatch/observation.json", "2:observation.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(r.select(c.path), c.want) << c.path;

  // A file root never widens to a directory, even when a later root is the
  // directory that holds it.
  Roots both;
  both.add("/srv/a.txt", true);
  both.add("/srv");
  EXPECT_EQ(both.select("/srv/a.txt"), "0:");
  // A path under the file root is not the file itself, so it falls through to the directory root
  // "/srv".
  EXPECT_EQ(both.select("/srv/a.txt/b"), "1:a.txt/b");
  EXPECT_EQ(both.select("/srv/b.txt"), "1:b.txt");
}

// Walking a path by components where openat2 is refused: the components in
// order, a link's text spliced in place of the one that named it, and ".."
// never above the start.
TEST(FsWalk, ComponentsInOrder) {
  // Each component gives its start, length and last flag. The next search begins at the end of the
  // previous component, and a length of 0 ends the walk. Repeated slashes are skipped, "." is
  // still returned, and last is set even with a trailing slash.
  const std::string s = "a//bc/./d/";
  std::vector<std::string> got;
  bool last = false;
  for (fs::Component c = fs::next_component((const u8*)s.data(), (i64)s.size(), 0); c.len > 0;
       c = fs::next_component((const u8*)s.data(), (i64)s.size(), c.at + c.len)) {
    got.push_back(s.substr((size_t)c.at, (size_t)c.len));
    last = c.last;
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "bc", ".", "d"}));
  EXPECT_TRUE(last);
  // A path of only slashes has no components.
  EXPECT_EQ(fs::next_component((const u8*)"///", 3, 0).len, 0);
  EXPECT_TRUE(fs::is_dot((const u8*)".", 1));
  EXPECT_TRUE(fs::is_dot_dot((const u8*)"..", 2));
  EXPECT_FALSE(fs::is_dot_dot((const u8*)"..a", 3));
}

TEST(FsWalk, SpliceAndDropLast) {
  u8 out[16];
  // The link text and the rest are joined with one "/" into out. The result is -1 when the join
  // exceeds cap.
  auto splice = [&](const char* link, const char* rest, i64 cap) {
    i64 n = fs::splice_link((const u8*)link, (i64)std::strlen(link), (const u8*)rest,
                            (i64)std::strlen(rest), out, cap);
    return n < 0 ? std::string("-1") : std::string((const char*)out, (size_t)n);
  };
  EXPECT_EQ(splice("sub", "b.txt", 16), "sub/b.txt");
  // An empty rest adds no slash, and a rest that starts with "/" keeps the doubled slash.
  EXPECT_EQ(splice("../x", "", 16), "../x");
  EXPECT_EQ(splice("sub", "/b", 16), "sub//b");
  EXPECT_EQ(splice("abcdefgh", "ijklmnop", 16), "-1");  // 17 bytes
  // 7 + 1 + 8 = 16 fits a cap of 16 exactly, so cap counts only the joined bytes.
  EXPECT_EQ(splice("abcdefg", "ijklmnop", 16), "abcdefg/ijklmnop");

  struct Case {
    const char* path;
    bool ok;
    const char* left;
  } cases[] = {{"a/b/c", true, "a/b"}, {"a", true, ""}, {"", false, ""}, {"ab/cd", true, "ab"}};
  // drop_last cuts n back to the parent without its slash, and a single component leaves an empty
  // path. Only an empty path returns false.
  for (const Case& c : cases) {
    i64 n = (i64)std::strlen(c.path);
    EXPECT_EQ(fs::drop_last((const u8*)c.path, &n), c.ok) << c.path;
    EXPECT_EQ(std::string(c.path, (size_t)n), c.left) << c.path;
  }
}

TEST(FsWalk, TemporaryNames) {
  // Only ".zevo-tmp-" followed by exactly 16 lowercase hex digits is accepted. A wrong digit
  // count, uppercase digits, a missing leading dot or a non-hex letter is rejected.
  EXPECT_TRUE(fs::is_temp_name(".zevo-tmp-0123456789abcdef"));
  for (const char* no :
       {".zevo-tmp-0123456789abcde", ".zevo-tmp-0123456789abcdef0", ".zevo-tmp-0123456789ABCDEF",
        "zevo-tmp-0123456789abcdef", ".zevo-tmp-0123456789abcdeg", "observation.json", ""})
    EXPECT_FALSE(fs::is_temp_name(no)) << no;
}
