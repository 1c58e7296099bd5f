// System-call layer. Raw wrappers return the kernel's result unchanged: a
// non-negative value on success, -errno on failure. Names follow the kernel;
// the records and constants they take are in runtime/base/kernel.h. Only the
// runtime's freestanding build includes this header.
#pragma once
#include "runtime/arch/arch.h"
#include "runtime/base/kernel.h"
#include "runtime/base/types.h"

namespace zevo::sys {

namespace nr = ::zevo::arch::nr;

// Every wrapper funnels through this six-argument entry. Arguments a call does not use stay 0, so
// one arch routine serves all arities.
ZEVO_ALWAYS_INLINE i64 call(long n, i64 a = 0, i64 b = 0, i64 c = 0, i64 d = 0, i64 e = 0,
                            i64 f = 0) {
  return arch::syscall6(n, a, b, c, d, e, f);
}
// Turns a pointer into the integer the register carries, through uptr, which types.h asserts is
// pointer-sized.
template <class T>
ZEVO_ALWAYS_INLINE i64 w(T v) {
  return (i64)(uptr)v;
}

// exit_group does not return when it works; the loop keeps the noreturn promise even if the call
// ever comes back.
ZEVO_NORETURN inline void exit_group(i64 status) {
  for (;;) call(nr::exit_group, status);
}
// The kernel may transfer fewer than n bytes. A read result of 0 means end of file, so callers
// loop when they need all of it.
inline i64 read(i64 fd, void* buf, i64 n) { return call(nr::read, fd, w(buf), n); }
inline i64 write(i64 fd, const void* buf, i64 n) { return call(nr::write, fd, w(buf), n); }
// mode matters only when flags create a file.
inline i64 openat(i64 dirfd, const char* path, i64 flags, i64 mode) {
  return call(nr::openat, dirfd, w(path), flags, mode);
}
// size is the byte size of the OpenHow record the caller passes, which lets the kernel check the
// record's layout.
inline i64 openat2(i64 dirfd, const char* path, const kernel::OpenHow* how, i64 size) {
  return call(nr::openat2, dirfd, w(path), w(how), size);
}
// The link text is not NUL-terminated; the result is its byte count, and a result equal to size
// may mean truncation.
inline i64 readlinkat(i64 dirfd, const char* path, void* buf, i64 size) {
  return call(nr::readlinkat, dirfd, w(path), w(buf), size);
}
// Fills buf with packed directory records and returns the bytes used; 0 means the directory is
// exhausted.
inline i64 getdents64(i64 fd, void* buf, i64 size) {
  return call(nr::getdents64, fd, w(buf), size);
}
inline i64 close(i64 fd) { return call(nr::close, fd); }
inline i64 fstat(i64 fd, kernel::Stat* st) { return call(nr::fstat, fd, w(st)); }
// flags chooses, for example, whether a final symbolic link is followed.
inline i64 newfstatat(i64 dirfd, const char* path, kernel::Stat* st, i64 flags) {
  return call(nr::newfstatat, dirfd, w(path), w(st), flags);
}
inline i64 faccessat(i64 dirfd, const char* path, i64 mode) {
  return call(nr::faccessat, dirfd, w(path), mode);
}
inline i64 fchmod(i64 fd, i64 mode) { return call(nr::fchmod, fd, mode); }
inline i64 fsync(i64 fd) { return call(nr::fsync, fd); }
inline i64 renameat(i64 olddirfd, const char* oldpath, i64 newdirfd, const char* newpath) {
  return call(nr::renameat, olddirfd, w(oldpath), newdirfd, w(newpath));
}
inline i64 unlinkat(i64 dirfd, const char* path, i64 flags) {
  return call(nr::unlinkat, dirfd, w(path), flags);
}
// On success the result is the mapped address. Errors come back as small negative values, never as
// a valid address.
inline i64 mmap(void* addr, i64 len, i64 prot, i64 flags, i64 fd, i64 off) {
  return call(nr::mmap, w(addr), len, prot, flags, fd, off);
}
inline i64 mprotect(void* addr, i64 len, i64 prot) {
  return call(nr::mprotect, w(addr), len, prot);
}
inline i64 getcwd(char* buf, i64 size) { return call(nr::getcwd, w(buf), size); }
inline i64 sigaltstack(const kernel::StackRecord* ss, kernel::StackRecord* old) {
  return call(nr::sigaltstack, w(ss), w(old));
}
// setsize is the kernel's own signal-set size, not a C library's larger sigset_t.
inline i64 rt_sigaction(i64 sig, const kernel::SigAction* act, kernel::SigAction* old,
                        i64 setsize) {
  return call(nr::rt_sigaction, sig, w(act), w(old), setsize);
}
// A null set only reads the current mask into old.
inline i64 rt_sigprocmask(i64 how, const u64* set, u64* old, i64 setsize) {
  return call(nr::rt_sigprocmask, how, w(set), w(old), setsize);
}
inline i64 tgkill(i64 tgid, i64 tid, i64 sig) { return call(nr::tgkill, tgid, tid, sig); }
inline i64 setitimer(i64 which, const kernel::ITimerVal* value, kernel::ITimerVal* old) {
  return call(nr::setitimer, which, w(value), w(old));
}
inline i64 setrlimit(i64 resource, const kernel::RLimit* rlim) {
  return call(nr::setrlimit, resource, w(rlim));
}
inline i64 prctl(i64 option, i64 a, i64 b, i64 c, i64 d) {
  return call(nr::prctl, option, a, b, c, d);
}
inline i64 seccomp(i64 op, i64 flags, const void* args) {
  return call(nr::seccomp, op, flags, w(args));
}
inline i64 clock_gettime(i64 clock, kernel::TimeSpec* ts) {
  return call(nr::clock_gettime, clock, w(ts));
}
// With a null timeout the call waits indefinitely, while a zero TimeSpec checks once and returns.
// A null sigmask leaves the signal mask unchanged during the wait.
inline i64 ppoll(kernel::PollFd* fds, i64 nfds, const kernel::TimeSpec* tmo, const u64* sigmask,
                 i64 sigsetsize) {
  return call(nr::ppoll, w(fds), nfds, w(tmo), w(sigmask), sigsetsize);
}
inline i64 socket(i64 domain, i64 type, i64 proto) { return call(nr::socket, domain, type, proto); }
inline i64 setsockopt(i64 fd, i64 level, i64 name, const void* val, i64 len) {
  return call(nr::setsockopt, fd, level, name, w(val), len);
}
inline i64 getsockopt(i64 fd, i64 level, i64 name, void* val, void* len) {
  return call(nr::getsockopt, fd, level, name, w(val), w(len));
}
inline i64 bind(i64 fd, const kernel::SockAddrIn* addr, i64 len) {
  return call(nr::bind, fd, w(addr), len);
}
inline i64 listen(i64 fd, i64 backlog) { return call(nr::listen, fd, backlog); }
// Null addr and len skip the peer address. flags can make the new descriptor non-blocking and
// close-on-exec in the same call.
inline i64 accept4(i64 fd, void* addr, void* len, i64 flags) {
  return call(nr::accept4, fd, w(addr), w(len), flags);
}
inline i64 connect(i64 fd, const kernel::SockAddrIn* addr, i64 len) {
  return call(nr::connect, fd, w(addr), len);
}
inline i64 sendto(i64 fd, const void* buf, i64 n, i64 flags, const void* addr, i64 alen) {
  return call(nr::sendto, fd, w(buf), n, flags, w(addr), alen);
}
inline i64 recvfrom(i64 fd, void* buf, i64 n, i64 flags, void* addr, void* alen) {
  return call(nr::recvfrom, fd, w(buf), n, flags, w(addr), w(alen));
}
inline i64 getsockname(i64 fd, kernel::SockAddrIn* addr, u32* len) {
  return call(nr::getsockname, fd, w(addr), w(len));
}
inline i64 sendfile(i64 out_fd, i64 in_fd, i64* offset, i64 count) {
  return call(nr::sendfile, out_fd, in_fd, w(offset), count);
}
inline i64 fcntl(i64 fd, i64 cmd, i64 arg) { return call(nr::fcntl, fd, cmd, arg); }
inline i64 prlimit64(i64 pid, i64 resource, const kernel::RLimit* limit, kernel::RLimit* old) {
  return call(nr::prlimit64, pid, resource, w(limit), w(old));
}
// The kernel writes two i32 descriptors, the read end first.
inline i64 pipe2(i32* fds, i64 flags) { return call(nr::pipe2, w(fds), flags); }
inline i64 dup3(i64 oldfd, i64 newfd, i64 flags) { return call(nr::dup3, oldfd, newfd, flags); }
// Closes every descriptor from first to last inclusive, or applies flags to them instead.
inline i64 close_range(i64 first, i64 last, i64 flags) {
  return call(nr::close_range, first, last, flags);
}
inline i64 fchdir(i64 fd) { return call(nr::fchdir, fd); }
// Returns only on failure; on success the process image is replaced.
inline i64 execve(const char* path, const char* const* argv, const char* const* envp) {
  return call(nr::execve, w(path), w(argv), w(envp));
}
// ru may be null when resource usage is not wanted.
inline i64 wait4(i64 pid, i32* status, i64 options, void* ru) {
  return call(nr::wait4, pid, w(status), options, w(ru));
}
inline i64 kill(i64 pid, i64 sig) { return call(nr::kill, pid, sig); }
inline i64 getrandom(void* buf, i64 n, i64 flags) { return call(nr::getrandom, w(buf), n, flags); }
// listeners::take compares this value with LISTEN_PID.
inline i64 getpid() { return call(nr::getpid); }
inline i64 setpgid(i64 pid, i64 pgid) { return call(nr::setpgid, pid, pgid); }
// The fifth argument, 0, is the resource-usage pointer left null.
inline i64 waitid(i64 which, i64 id, kernel::SigInfo* info, i64 options) {
  return call(nr::waitid, which, id, w(info), options, 0);
}
inline i64 landlock_create_ruleset(const kernel::LandlockRulesetAttr* attr, i64 size, i64 flags) {
  return call(nr::landlock_create_ruleset, w(attr), size, flags);
}
inline i64 landlock_add_rule(i64 ruleset_fd, i64 type, const void* attr, i64 flags) {
  return call(nr::landlock_add_rule, ruleset_fd, type, w(attr), flags);
}
inline i64 landlock_restrict_self(i64 ruleset_fd, i64 flags) {
  return call(nr::landlock_restrict_self, ruleset_fd, flags);
}
inline i64 gettid() { return call(nr::gettid); }
inline i64 geteuid() { return call(nr::geteuid); }
inline i64 getegid() { return call(nr::getegid); }
inline i64 pread64(i64 fd, void* buf, i64 n, i64 off) {
  return call(nr::pread64, fd, w(buf), n, off);
}
inline i64 unshare(i64 flags) { return call(nr::unshare, flags); }
inline i64 setns(i64 fd, i64 nstype) { return call(nr::setns, fd, nstype); }
// The resulting descriptor refers to the process and stays valid even after its pid is reused.
inline i64 pidfd_open(i64 pid, i64 flags) { return call(nr::pidfd_open, pid, flags); }

// clone as a plain fork: SIGCHLD as the exit signal, no new stack. The
// argument order of the remaining arguments differs between architectures,
// but with all of them 0 it does not matter.
inline i64 fork() { return call(nr::clone, kernel::SIGCHLD, 0, 0, 0, 0); }
// The same with namespace flags (CLONE_NEW*): the child starts in new ones.
inline i64 fork_into(i64 namespaces) {
  // The CLONE_NEW* bits sit above the low byte that carries the exit signal, so OR-ing them with
  // SIGCHLD keeps both.
  return call(nr::clone, namespaces | kernel::SIGCHLD, 0, 0, 0, 0);
}

}  // namespace zevo::sys
