// The one place that looks at the target architecture. Everything that
// differs between architectures lives in runtime/arch/<name>/ behind the same
// names: system-call instruction and numbers, process entry, trap
// instructions, kernel record layouts, seccomp architecture constant. The
// files here include nothing else: they are the bottom of the runtime.
#pragma once

#if defined(__aarch64__)
#include "runtime/arch/aarch64/call_names.h"
#include "runtime/arch/aarch64/machine.h"
#include "runtime/arch/aarch64/syscall.h"
#include "runtime/arch/aarch64/sysnr.h"
#elif defined(__x86_64__)
#include "runtime/arch/x86_64/call_names.h"
#include "runtime/arch/x86_64/machine.h"
#include "runtime/arch/x86_64/syscall.h"
#include "runtime/arch/x86_64/sysnr.h"
#else
#error "zevo: unsupported architecture (supported: aarch64, x86_64)"
#endif
