// Canonical paths and root selection. Input: a selector byte, then text cut
// at the first NUL into (working directory, path, roots separated by ':');
// selector bit 2 puts a NUL into the path at a position the selector's upper
// bits choose. Properties: a path holding a NUL is refused; a canonical path
// is absolute, holds no NUL, has no "." or ".." component and no "//", is
// shorter than 4096 bytes, is a fixed point of canonicalisation, and is
// selected only by a root that is a component-wise prefix of it (the first
// such root).
#include "runtime/caps/fs/canon.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace zevo;

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool component_prefix(const std::string& root, const std::string& path) {
  if (root == "/") return true;
  if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

void check_canonical(const u8* p, i64 n) {
  check(n >= 1 && n <= fs::kMaxPath);
  check(p[0] == '/');
  check(p[n] == 0);
  check(memchr(p, 0, (size_t)n) == nullptr);
  if (n == 1) return;
  check(p[n - 1] != '/');
  i64 start = 1;
  for (i64 i = 1; i <= n; i++) {
    if (i < n && p[i] != '/') continue;
    i64 len = i - start;
    check(len > 0);  // no "//"
    check(!(len == 1 && p[start] == '.'));
    check(!(len == 2 && p[start] == '.' && p[start + 1] == '.'));
    start = i + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t sel = data[0];
  std::string rest((const char*)data + 1, size - 1);
  std::string cwd, path, roots;
  size_t a = rest.find('\0');
  if (a == std::string::npos) {
    path = rest;
  } else {
    cwd = rest.substr(0, a);
    size_t b = rest.find('\0', a + 1);
    path = rest.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) roots = rest.substr(b + 1);
  }
  // Long inputs without spending fuzzer bytes: repeat the path.
  if (sel & 1) {
    std::string p = path;
    while (!p.empty() && path.size() < 5000) path += p;
  }
  // A NUL inside the path (the split above never leaves one there).
  if ((sel & 4) && !path.empty()) path[(size_t)(sel >> 3) % path.size()] = '\0';
  // A working directory is canonical in practice: give it that form.
  std::vector<u8> cw(fs::kCanonCapacity);
  i64 cwd_len = 0;
  if (sel & 2) {
    i64 n =
        fs::canonicalize((const u8*)("/" + cwd).data(), (i64)cwd.size() + 1, nullptr, 0, cw.data());
    cwd_len = n < 0 ? 0 : n;
  }

  std::vector<u8> out(fs::kCanonCapacity);
  i64 n =
      fs::canonicalize((const u8*)path.data(), (i64)path.size(), cw.data(), cwd_len, out.data());
  bool relative = !path.empty() && path[0] != '/';
  if (path.empty() || path.size() > 4095 || (relative && cwd_len == 0)) check(n == -1);
  if (path.find('\0') != std::string::npos) check(n == -1);
  if (n < 0) return 0;
  check_canonical(out.data(), n);
  // A fixed point.
  std::vector<u8> again(fs::kCanonCapacity);
  check(fs::canonicalize(out.data(), n, nullptr, 0, again.data()) == n);
  check(memcmp(out.data(), again.data(), (size_t)n + 1) == 0);

  // Roots: canonical forms of the ':' items, as configuration makes them.
  std::vector<u8> slots(16 * fs::kRootSlot);
  std::vector<i64> lens(16);
  std::vector<std::string> names;
  size_t pos = 0;
  while (pos <= roots.size() && names.size() < 16) {
    size_t e = roots.find(':', pos);
    if (e == std::string::npos) e = roots.size();
    std::string item = "/" + roots.substr(pos, e - pos);
    pos = e + 1;
    i64 rl = fs::canonicalize((const u8*)item.data(), (i64)item.size(), nullptr, 0,
                              slots.data() + names.size() * fs::kRootSlot);
    if (rl < 0) continue;
    lens[names.size()] = rl;
    names.emplace_back((const char*)slots.data() + names.size() * fs::kRootSlot, (size_t)rl);
  }
  std::string canon((const char*)out.data(), (size_t)n);
  i64 index = -1;
  i64 rel =
      fs::select_root(out.data(), n, slots.data(), lens.data(), nullptr, (i64)names.size(), &index);
  i64 expect = -1;
  for (size_t r = 0; r < names.size(); r++)
    if (component_prefix(names[r], canon)) {
      expect = (i64)r;
      break;
    }
  if (rel < 0) {
    check(index == -1 && expect == -1);
    return 0;
  }
  check(index == expect);
  const std::string& root = names[(size_t)index];
  check(rel >= 1 && rel <= n);
  if (root == "/")
    check(rel == 1);
  else
    check(rel == (i64)root.size() + (n > (i64)root.size() ? 1 : 0));
  if (rel < n) check(out[(size_t)rel] != '/' && out[(size_t)rel - 1] == '/');
  return 0;
}
