/* The wires: one row per capability operation, the only place their numbers
 * and names are written. Application code names a wire ZV_WIRE_<ID>
 * (runtime/contract/zevo.h); the runtime takes from the same rows what the
 * host-call dispatcher, the default allow set, the system-call filter, the
 * Landlock ruleset and the explanations need of each wire.
 *
 * A row is X(ID, NUMBER, NAME, CAPABILITY, RESOURCES, NEEDS, FORM):
 *   ID          ZV_WIRE_<ID> in application code
 *   NUMBER      the wire number, 0 to 255: what ZEVO_ALLOW lists
 *   NAME        the operation's name in explanations and capability lines
 *   CAPABILITY  the subsystem that runs it (ZV_CAPABILITY_<CAPABILITY>)
 *   RESOURCES   the setting that grants its resources, or ZV_NO_SETTING
 *   NEEDS       ZV_NEEDS_* flags: what allowing the wire brings with it
 *   FORM        the form of its request, for explanations of a request that
 *               breaks it ("net/read takes HANDLE MAX-BYTES TIMEOUT-MS")
 *
 * Plain C and C++, including nothing.
 */
#ifndef ZEVO_CONTRACT_WIRES_H
#define ZEVO_CONTRACT_WIRES_H

/* What allowing a wire brings with it. */
#define ZV_NEEDS_DEFAULT 0x01u    /* allowed when ZEVO_ALLOW is absent */
#define ZV_NEEDS_FILES 0x02u      /* file calls (with a root), Landlock rules for the roots */
#define ZV_NEEDS_SOCKETS 0x04u    /* socket calls */
#define ZV_NEEDS_BIND_PORTS 0x08u /* Landlock: bind on the listen grants' ports */
#define ZV_NEEDS_DIAL_PORTS 0x10u /* Landlock: connect on the dial grants' ports */
#define ZV_NEEDS_SEND_FILE 0x20u  /* sendfile (with the socket calls) */
#define ZV_NEEDS_RANDOM 0x40u     /* getrandom */

/* RESOURCES of a wire that has no setting of its own. */
#ifdef __cplusplus
#define ZV_NO_SETTING nullptr
#else
#define ZV_NO_SETTING 0
#endif

/* The subsystems that run wires. */
#define ZV_CAPABILITY_CONSOLE 0 /* standard output, arguments, standard error */
#define ZV_CAPABILITY_FS 1
#define ZV_CAPABILITY_BROKER 2
#define ZV_CAPABILITY_NET 3
#define ZV_CAPABILITY_SPAWN 4
#define ZV_CAPABILITY_MISC 5

/* clang-format off */
#define ZV_WIRES(X)                                                                                                  \
  X(DIGEST,        3,  "digest",          MISC,    ZV_NO_SETTING,            0,                                      \
    "any text, or any bytes (the byte-vector form)")                                                                 \
  X(CLOCK,         7,  "clock",           MISC,    ZV_NO_SETTING,            0,                                      \
    "wall or monotonic")                                                                                             \
  X(SPAWN,         20, "spawn",           SPAWN,   "ZEVO_CAP_RESOURCES_20=", 0,                                      \
    "PROGRAM, then ARG_SEP before each argument")                                                                    \
  X(ENTROPY,       23, "entropy",         MISC,    ZV_NO_SETTING,            ZV_NEEDS_RANDOM,                        \
    "COUNT, a decimal from 1 to 256")                                                                                \
  X(FS,            35, "files",           FS,      "ZEVO_CAP_RESOURCES_35=", ZV_NEEDS_DEFAULT | ZV_NEEDS_FILES,      \
    "PATH, PATH EXISTS_SEP, PATH WRITE_SEP DATA or PATH APPEND_SEP DATA")                                             \
  X(STDOUT,        37, "standard output", CONSOLE, ZV_NO_SETTING,            ZV_NEEDS_DEFAULT,                       \
    "any text")                                                                                                      \
  X(ARGS,          38, "arguments",       CONSOLE, ZV_NO_SETTING,            ZV_NEEDS_DEFAULT,                       \
    "nothing (the count) or an INDEX in decimal")                                                                    \
  X(STDERR,        39, "standard error",  CONSOLE, ZV_NO_SETTING,            ZV_NEEDS_DEFAULT,                       \
    "any text")                                                                                                      \
  X(BROKER,        42, "broker",          BROKER,  "ZEVO_CAP_RESOURCES_42=", 0,                                      \
    "any text")                                                                                                      \
  X(NET_LISTEN,    43, "net/listen",      NET,     "ZEVO_CAP_RESOURCES_43=", ZV_NEEDS_SOCKETS | ZV_NEEDS_BIND_PORTS, \
    "a.b.c.d:PORT")                                                                                                  \
  X(NET_ACCEPT,    44, "net/accept",      NET,     ZV_NO_SETTING,            ZV_NEEDS_SOCKETS,                       \
    "HANDLE TIMEOUT-MS")                                                                                             \
  X(NET_DIAL,      45, "net/dial",        NET,     "ZEVO_CAP_RESOURCES_45=", ZV_NEEDS_SOCKETS | ZV_NEEDS_DIAL_PORTS, \
    "a.b.c.d:PORT TIMEOUT-MS")                                                                                       \
  X(NET_READ,      46, "net/read",        NET,     ZV_NO_SETTING,            ZV_NEEDS_SOCKETS,                       \
    "HANDLE MAX-BYTES TIMEOUT-MS")                                                                                   \
  X(NET_WRITE,     47, "net/write",       NET,     ZV_NO_SETTING,            ZV_NEEDS_SOCKETS,                       \
    "HANDLE HEX, or HANDLE alone to close")                                                                          \
  X(NET_WAIT,      48, "net/wait",        NET,     ZV_NO_SETTING,            ZV_NEEDS_SOCKETS,                       \
    "HANDLEr or HANDLEw entries (each handle once), then TIMEOUT-MS; or handles")                                    \
  X(NET_SEND_FILE, 49, "net/send-file",   NET,     ZV_NO_SETTING,            ZV_NEEDS_SOCKETS | ZV_NEEDS_SEND_FILE,  \
    "HANDLE PATH, or HANDLE alone")
/* clang-format on */

/* ZV_WIRE_<ID>: the wire numbers. */
#define ZV_WIRE_ENUM_ITEM(id, number, name, capability, resources, needs, form) \
  ZV_WIRE_##id = number,
enum { ZV_WIRES(ZV_WIRE_ENUM_ITEM) };
#undef ZV_WIRE_ENUM_ITEM

#ifdef __cplusplus
namespace zevo::wires {

struct Wire {
  int number;
  const char* name;
  int capability;         // ZV_CAPABILITY_*
  const char* resources;  // the setting (with its "="), or nullptr
  unsigned needs;         // ZV_NEEDS_*
  const char* form;       // the request's form, after "<name> takes "
};

#define ZV_WIRE_ROW(id, number, name, capability, resources, needs, form) \
  Wire{number, name, ZV_CAPABILITY_##capability, resources, needs, form},
inline constexpr Wire kTable[] = {ZV_WIRES(ZV_WIRE_ROW)};
#undef ZV_WIRE_ROW
inline constexpr int kCount = (int)(sizeof(kTable) / sizeof(kTable[0]));

// The row of wire w, or nullptr when no operation has that number.
constexpr const Wire* find(long long w) {
  for (const Wire& row : kTable)
    if (row.number == w) return &row;
  return nullptr;
}
constexpr const Wire& row(int w) { return *find(w); }

inline constexpr bool in_set(const unsigned long long allow[4], long long w) {
  return w >= 0 && w < 256 && ((allow[w >> 6] >> (w & 63)) & 1) != 0;
}

// The union of the needs of every allowed wire.
constexpr unsigned needs(const unsigned long long allow[4]) {
  unsigned n = 0;
  for (const Wire& row : kTable)
    if (in_set(allow, row.number)) n |= row.needs;
  return n;
}

// Whether an allowed wire belongs to the capability.
constexpr bool any_of(const unsigned long long allow[4], int capability) {
  for (const Wire& row : kTable)
    if (row.capability == capability && in_set(allow, row.number)) return true;
  return false;
}

}  // namespace zevo::wires
#endif

#endif /* ZEVO_CONTRACT_WIRES_H */
