// The release version, embedded in every program: "zevo " and the version
// of the VERSION file (for example "zevo 1.0.0").
#pragma once

extern "C" __attribute__((section(".rodata.zevo_version"))) const char zevo_version[];
