// The release version, embedded in every program: "zevo " and the version
// from the VERSION file (ZEVO_VERSION, set by the build). The section of its
// own is kept by the linker script, so the text survives --gc-sections even
// in a program that never prints it; `strings PROGRAM | grep '^zevo '` shows it.
#include "runtime/base/version.h"

#ifndef ZEVO_VERSION
#error "ZEVO_VERSION must be defined for version.cpp"
#endif

extern "C" __attribute__((used, section(".rodata.zevo_version"))) const char zevo_version[] =
    "zevo " ZEVO_VERSION;
