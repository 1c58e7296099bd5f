// The interface table of one program, at the start of its writable data
// (the subsystems' state records follow it). Compiled into each program with
// ZEVO_RUN_MODE set: 0 normal (the application's zevo_main), 1 runner,
// 2 loader.
#include "runtime/interface/ops.h"
#include "runtime/interface/table.h"
#include "runtime/start/start.h"

#ifndef ZEVO_RUN_MODE
#error "ZEVO_RUN_MODE must be defined for program.cpp"
#endif

// Program image: code and read-only data, from the linker script.
extern "C" const unsigned char __zevo_image_start[];

#if ZEVO_RUN_MODE == 0
extern "C" zv_word zevo_main(zv_table*, zv_word, zv_word, zv_word, zv_word, zv_word);
extern "C" zv_entry const zevo_app_entry = zevo_main;
#else
extern "C" zv_entry const zevo_app_entry = nullptr;
#endif

#if ZEVO_RUN_MODE == 2
// A loader build carries its payload in its own code section (see
// tests/payloads/loader_embed.cpp): the payload's start, and an absolute
// symbol whose address is the payload's length, both fixed at link time, so
// the payload words hold their values in the data image before start-up
// reads them. The entry is at offset 0 of the payload.
extern "C" const unsigned char zevo_loader_payload[];
extern "C" const unsigned char zevo_loader_payload_size[];
#define ZEVO_PAYLOAD_BASE zevo_loader_payload
#define ZEVO_PAYLOAD_LENGTH ((zv_word)(__UINTPTR_TYPE__)zevo_loader_payload_size)
#define ZEVO_PAYLOAD_ENTRY 0
#else
#define ZEVO_PAYLOAD_BASE nullptr
#define ZEVO_PAYLOAD_LENGTH 0
#define ZEVO_PAYLOAD_ENTRY 0
#endif

extern "C" __attribute__((section(".data.zevo_table"), used, aligned(64))) zv_table zevo_table = {
    .cap_probe = zevo_cap_probe,
    .str_literal = zevo_str_literal,
    .str_ref = zevo_str_ref,
    .str_len = zevo_str_len,
    .linkweb_put = zevo_linkweb_put,
    .linkweb_get = zevo_linkweb_get,
    .explain = zevo_explain,
    .str_eq = zevo_str_eq,
    .str_concat = zevo_str_concat,
    .host_call = zevo_host_call,
    .str_slice = zevo_str_slice,
    .str_char_at = zevo_str_char_at,
    .vec_new = zevo_vec_new,
    .conj = zevo_conj,
    .vec_count = zevo_vec_count,
    .vec_nth = zevo_vec_nth,
    .vec_assoc = zevo_vec_assoc,
    .vec_drop = zevo_vec_drop,
    .vec_zeros = zevo_vec_zeros,
    .vec_set = zevo_vec_set,
    .str_index_of = zevo_str_index_of,
    .scope_mark = zevo_scope_mark,
    .scope_release = zevo_scope_release,
    .str_compare = zevo_str_compare,
    .str_from_bytes = zevo_str_from_bytes,
    .bytes_copy = zevo_bytes_copy,
    .bytes_slice = zevo_bytes_slice,
    .bytes_concat = zevo_bytes_concat,
    .image_base = __zevo_image_start,
    .image_length = 0,  // set at start-up from the linker symbols
    .signal_handler = (void*)zevo_trap_handler,
    .run_mode = ZEVO_RUN_MODE,
    .payload_base = ZEVO_PAYLOAD_BASE,
    .payload_length = ZEVO_PAYLOAD_LENGTH,
    .payload_entry_offset = ZEVO_PAYLOAD_ENTRY,
};
