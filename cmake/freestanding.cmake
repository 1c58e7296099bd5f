# Freestanding builds: clang + lld for both architectures, no libc, no C++
# runtime, no exceptions or RTTI, no heap, no stack protector.

set(ZEVO_TRIPLE_x86_64 x86_64-linux-gnu)
set(ZEVO_TRIPLE_aarch64 aarch64-linux-gnu)

set(ZEVO_FREESTANDING_FLAGS
  -ffreestanding -nostdlibinc -nostdinc++
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-stack-protector
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-pic -fno-pie
  -ffunction-sections -fdata-sections
  -O2 -g0)
# Warnings are errors in the freestanding build: every program and the
# runtime itself compile clean under this set on both architectures.
set(ZEVO_WARNING_FLAGS
  -Werror -Wall -Wextra -Wno-unused-parameter
  -Wshadow -Wimplicit-fallthrough -Wmissing-declarations -Wmissing-variable-declarations
  -Wundef -Wnull-dereference -Wextra-semi -Wnewline-eof -Wunreachable-code-aggressive
  -Wdouble-promotion -Wformat=2 -Wvla -Wshorten-64-to-32 -Wzero-as-null-pointer-constant
  -Wconditional-uninitialized -Wloop-analysis -Wcast-qual -Wcomma)
set(ZEVO_FREESTANDING_FLAGS_x86_64 -fcf-protection=none)
set(ZEVO_FREESTANDING_FLAGS_aarch64 -mno-outline-atomics -mbranch-protection=none)

# Compile options for one architecture (also used by test programs and payloads).
function(zevo_freestanding_target target arch)
  target_compile_options(${target} PRIVATE
    --target=${ZEVO_TRIPLE_${arch}} ${ZEVO_FREESTANDING_FLAGS} ${ZEVO_FREESTANDING_FLAGS_${arch}}
    ${ZEVO_WARNING_FLAGS})
  target_include_directories(${target} PRIVATE ${ZEVO_ROOT})
endfunction()

# The runtime for one architecture, as an object library.
function(zevo_add_runtime arch)
  add_library(zevo_rt_${arch} OBJECT
    ${ZEVO_RUNTIME_SOURCES}
    ${ZEVO_ROOT}/runtime/arch/${arch}/entry.cpp
    ${ZEVO_ROOT}/runtime/arch/${arch}/stack.cpp
    ${ZEVO_ROOT}/runtime/arch/${arch}/write.cpp)
  zevo_freestanding_target(zevo_rt_${arch} ${arch})
  # The memory routines must not be turned back into calls to themselves.
  set_source_files_properties(${ZEVO_ROOT}/runtime/base/mem.cpp
    TARGET_DIRECTORY zevo_rt_${arch} PROPERTIES COMPILE_OPTIONS "-fno-builtin")
  # The version text: only this file sees it, so a new version rebuilds one file.
  set_property(SOURCE ${ZEVO_ROOT}/runtime/base/version.cpp TARGET_DIRECTORY zevo_rt_${arch}
    APPEND PROPERTY COMPILE_DEFINITIONS "ZEVO_VERSION=\"${PROJECT_VERSION}\"")
endfunction()

# A program on the runtime: zevo_program(NAME ARCH RUN_MODE src...).
# The binary lands in build/<arch>/bin/<NAME>.
function(zevo_program name arch run_mode)
  set(target ${name}_${arch})
  add_executable(${target} ${ARGN} ${ZEVO_ROOT}/runtime/start/program.cpp
    ${ZEVO_PROGRAM_SOURCES} $<TARGET_OBJECTS:zevo_rt_${arch}>)
  zevo_freestanding_target(${target} ${arch})
  target_compile_definitions(${target} PRIVATE ZEVO_RUN_MODE=${run_mode})
  target_link_options(${target} PRIVATE
    --target=${ZEVO_TRIPLE_${arch}} -fuse-ld=lld -nostdlib -static -Wl,--no-pie
    -Wl,-T,${ZEVO_ROOT}/cmake/zevo.ld -Wl,--gc-sections -Wl,--build-id=none
    -Wl,-z,noexecstack)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${ZEVO_OUT}/${arch}/bin
    LINK_DEPENDS ${ZEVO_ROOT}/cmake/zevo.ld)
endfunction()

# The same program for every architecture.
function(zevo_program_all name run_mode)
  foreach(arch IN LISTS ZEVO_ARCHES)
    zevo_program(${name} ${arch} ${run_mode} ${ARGN})
  endforeach()
endfunction()

# The capabilities a program links, when not all of them:
# zevo_program_capabilities(NAME fs broker net spawn misc). The others are left
# out of the program (runtime/interface/capabilities.h).
function(zevo_program_capabilities name)
  set(defs ZEVO_CAPS_SELECTED=1)
  foreach(cap IN LISTS ARGN)
    string(TOUPPER ${cap} cap)
    list(APPEND defs ZEVO_CAP_${cap}=1)
  endforeach()
  foreach(arch IN LISTS ZEVO_ARCHES)
    target_compile_definitions(${name}_${arch} PRIVATE ${defs})
  endforeach()
endfunction()

# ---- Runner payloads -----------------------------------------------------------
# Application code compiled position-independent and extracted as a flat image
# whose entry is at offset 0 (cmake/payload.ld puts the section
# .text.zevo_payload_entry first). The link is position-independent too, so
# any absolute address would show up as a dynamic relocation: the build
# refuses images that have one (cmake/no-relocations.sh).
find_program(ZEVO_LLVM_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 REQUIRED)
find_program(ZEVO_LLVM_READELF NAMES llvm-readelf llvm-readelf-14 REQUIRED)

set(ZEVO_PAYLOAD_FLAGS
  -ffreestanding -nostdlibinc -fno-builtin -fPIE -fvisibility=hidden
  -fno-jump-tables -fno-stack-protector -fno-asynchronous-unwind-tables
  -fno-unwind-tables -fno-common -ffunction-sections -O2 -g0 -Wall -Wextra -Werror
  -Wno-unused-parameter)
set(ZEVO_PAYLOAD_FLAGS_x86_64 -fcf-protection=none)
set(ZEVO_PAYLOAD_FLAGS_aarch64 -mno-outline-atomics -mbranch-protection=none)

# A payload sees only the contract: every header of runtime/contract/.
file(GLOB ZEVO_CONTRACT_HEADERS CONFIGURE_DEPENDS ${ZEVO_ROOT}/runtime/contract/*.h)

# zevo_payload(NAME ARCH SOURCE): build/<arch>/payloads/<NAME>.bin (beside it
# the object <NAME>.o and the linked <NAME>.elf), target payload-<NAME>-<arch>.
function(zevo_payload name arch src)
  set(dir ${ZEVO_OUT}/${arch}/payloads)
  set(elf ${dir}/${name}.elf)
  set(bin ${dir}/${name}.bin)
  add_custom_command(OUTPUT ${bin}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_C_COMPILER} --target=${ZEVO_TRIPLE_${arch}} ${ZEVO_PAYLOAD_FLAGS}
            ${ZEVO_PAYLOAD_FLAGS_${arch}} -I${ZEVO_ROOT} -c ${src} -o ${dir}/${name}.o
    COMMAND ${CMAKE_C_COMPILER} --target=${ZEVO_TRIPLE_${arch}} -fuse-ld=lld -nostdlib
            -Wl,-pie -Wl,--no-dynamic-linker -Wl,-z,norelro -Wl,--build-id=none
            -Wl,-T,${ZEVO_ROOT}/cmake/payload.ld ${dir}/${name}.o -o ${elf}
    COMMAND /bin/sh ${ZEVO_ROOT}/cmake/no-relocations.sh ${ZEVO_LLVM_READELF} ${elf}
    COMMAND ${ZEVO_LLVM_OBJCOPY} -O binary --only-section=.text ${elf} ${bin}
    DEPENDS ${src} ${ZEVO_ROOT}/cmake/payload.ld ${ZEVO_ROOT}/cmake/no-relocations.sh
            ${ZEVO_CONTRACT_HEADERS}
    VERBATIM)
  add_custom_target(payload-${name}-${arch} ALL DEPENDS ${bin})
endfunction()

# The same payload for every architecture.
function(zevo_payload_all name src)
  foreach(arch IN LISTS ZEVO_ARCHES)
    zevo_payload(${name} ${arch} ${src})
  endforeach()
endfunction()
