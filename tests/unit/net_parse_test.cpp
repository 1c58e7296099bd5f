/*
 * Tests the network capability's request layer. It covers decimal fields, IPv4 endpoints packed
 * into one integer, grant lists, and the wire numbers that enable networking. Its main subject is
 * check_request, which validates a request text for one wire against the grants and a handle
 * table, then fills a Request and a data buffer. Each check returns one Reason, and the tables fix
 * which refusal wins when several apply. Wait replies, handle-count settings, names, dial outcomes
 * and millisecond deadline helpers are covered as well.
 */
#include "runtime/caps/net/parse.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace zevo;
using net::Reason;

static i64 field(const std::string& s) {
  return net::parse_field((const u8*)s.data(), (i64)s.size());
}
static i64 endpoint(const std::string& s) {
  return net::parse_endpoint((const u8*)s.data(), (i64)s.size());
}

// parse_field accepts 1 to 19 ASCII digits and saturates at kWordMax instead of wrapping. Empty
// input, 20 or more characters, signs, spaces and non-ASCII digits give -1.
TEST(NetParse, DecimalFieldSaturates) {
  EXPECT_EQ(field("0"), 0);
  EXPECT_EQ(field("0007"), 7);
  EXPECT_EQ(field("9223372036854775807"), kWordMax);
  EXPECT_EQ(field("9223372036854775808"), kWordMax);
  EXPECT_EQ(field("9999999999999999999"), kWordMax);
  EXPECT_EQ(field("0000000000000000001"), 1);
  for (const char* bad : {"", "12345678901234567890", "+1", "-1", " 1", "1 ", "1a", "١"})
    EXPECT_EQ(field(bad), -1) << bad;
}

TEST(NetParse, Endpoints) {
  EXPECT_EQ(endpoint("0.0.0.0:18714"), 18714);
  EXPECT_EQ(endpoint("127.0.0.1:80"), (0x7f000001ll << 16) | 80);
  EXPECT_EQ(endpoint("001.2.3.4:0080"), endpoint("1.2.3.4:80"));
  EXPECT_EQ(endpoint("255.255.255.255:65535"), (0xffffffffll << 16) | 65535);
  for (const char* bad : {"1.2.3.4:0",
                          "1.2.3.4:65536",
                          "256.1.1.1:80",
                          "1.2.3.4",
                          "1.2.3.4:80:81",
                          "1.2.3.4.5:80",
                          "1.2.3.4:+80",
                          "localhost:80",
                          "[::1]:80",
                          " 1.2.3.4:80",
                          "1.2.3.4:80 ",
                          "1.2.3:4.5",
                          "1..3.4:80",
                          ".1.2.3:80",
                          "1.2.3.:80",
                          "1.2.3.4:",
                          ":1.2.3.4",
                          "1:2.3.4.5",
                          "1.2.3.4:00000000000000000080",
                          "1.2.3.4:9223372036854775807",
                          ""})
    EXPECT_EQ(endpoint(bad), -1) << bad;
}

// format_endpoint writes dotted decimal without leading zeros, so these canonical inputs
// round-trip exactly.
TEST(NetParse, FormatEndpointRoundTrips) {
  for (const char* s :
       {"0.0.0.0:1", "127.0.0.1:18716", "255.255.255.255:65535", "10.1.20.255:443"}) {
    u8 buf[32];
    i64 n = net::format_endpoint(buf, endpoint(s));
    EXPECT_EQ(std::string((char*)buf, (size_t)n), s);
  }
}

// A null or empty list grants nothing and still succeeds. Duplicates keep separate slots. Matching
// compares packed values, so differently spelled endpoints match. More than 16 entries, or any
// empty entry, refuses the whole list.
TEST(NetParse, GrantLists) {
  i64 slots[16], count = -1;
  EXPECT_TRUE(net::parse_grants(nullptr, slots, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(net::parse_grants("", slots, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(net::parse_grants("127.0.0.1:80,127.0.0.1:80", slots, &count));
  ASSERT_EQ(count, 2);
  EXPECT_EQ(slots[0], slots[1]);
  EXPECT_TRUE(net::is_granted(slots, count, endpoint("127.000.0.1:080")));
  EXPECT_FALSE(net::is_granted(slots, count, endpoint("127.0.0.1:81")));
  EXPECT_FALSE(net::is_granted(slots, 0, slots[0]));
  std::string sixteen;
  for (int i = 1; i <= 16; i++)
    sixteen += (i > 1 ? "," : "") + ("10.0.0." + std::to_string(i) + ":1");
  EXPECT_TRUE(net::parse_grants(sixteen.c_str(), slots, &count));
  EXPECT_EQ(count, 16);
  EXPECT_EQ(slots[15], endpoint("10.0.0.16:1"));
  for (std::string bad :
       {sixteen + ",10.0.0.17:1", std::string("1.2.3.4:80,"), std::string(",1.2.3.4:80"),
        std::string("1.2.3.4:80,,1.2.3.4:81"), std::string(","), std::string("x")})
    EXPECT_FALSE(net::parse_grants(bad.c_str(), slots, &count)) << bad;
}

// Each wire from 0 to 255 is set alone, as word w>>6 and bit w&63; only wires 43 through 49 enable
// networking.
TEST(NetParse, EnabledByAnyNetworkWire) {
  for (int w = 0; w < 256; w++) {
    u64 allow[4] = {0, 0, 0, 0};
    allow[w >> 6] |= 1ull << (w & 63);
    EXPECT_EQ(net::enabled(allow), w >= 43 && w <= 49) << w;
  }
}

namespace {

// A table with a listener in entry 1 and a connection in entry 2; grants for
// 127.0.0.1:80 (listen) and 127.0.0.1:81 (dial).
struct Fixture {
  // Handles count from 1: handle 1 is kind[0], the listener, and handle 2 is kind[1], the
  // connection. The remaining zero entries are refused as not open.
  i64 kind[16] = {net::kListener, net::kConnection};
  net::Tables tables{1, {(0x7f000001ll << 16) | 80}, 1, {(0x7f000001ll << 16) | 81}, 16, kind};
  u8 data[net::kDataBytes];
  net::Request r;
  // Each call overwrites r and may overwrite data; both persist between calls on one Fixture.
  Reason check(i64 wire, const std::string& s) {
    return net::check_request(wire, (const u8*)s.data(), (i64)s.size(), tables, data, &r);
  }
};

}  // namespace

TEST(NetRequest, Accepted) {
  Fixture f;
  EXPECT_EQ(f.check(43, "127.0.0.1:80"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kListen);
  // slot is the 0-based index of the first free entry, here index 2, after the listener and the
  // connection.
  EXPECT_EQ(f.r.slot, 2);
  EXPECT_EQ(f.check(45, "127.0.0.1:81 30000"), Reason::kNone);
  EXPECT_EQ(f.r.timeout, 30000);
  // Accept takes a handle and a time-out; leading zeros in the handle are allowed.
  EXPECT_EQ(f.check(44, "01 0"), Reason::kNone);
  EXPECT_EQ(f.r.handle, 1);
  // Read takes a handle, a byte limit and a time-out.
  EXPECT_EQ(f.check(46, "2 16384 7"), Reason::kNone);
  EXPECT_EQ(f.r.limit, 16384);
  EXPECT_EQ(f.r.timeout, 7);
  // Write data is lowercase hex, decoded into data at two characters per byte.
  EXPECT_EQ(f.check(47, "2 0aff"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kWrite);
  EXPECT_EQ(f.r.bytes, 2);
  EXPECT_EQ(f.data[0], 0x0a);
  EXPECT_EQ(f.data[1], 0xff);
  // 32768 hex characters decode to 16384 bytes, the largest write accepted.
  EXPECT_EQ(f.check(47, "2 " + std::string(32768, 'e')), Reason::kNone);
  EXPECT_EQ(f.r.bytes, 16384);
  // A write naming a handle with no data field is a close.
  EXPECT_EQ(f.check(47, "2"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kClose);
  EXPECT_EQ(f.check(47, "0002 00010203040506070809fafbfcfdfeff1011121314"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kWrite);
  EXPECT_EQ(f.r.handle, 2);
  ASSERT_EQ(f.r.bytes, 21);
  const u8 want[21] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,   0xfa,
                       0xfb, 0xfc, 0xfd, 0xfe, 0xff, 0x10, 0x11, 0x12, 0x13, 0x14};
  for (int i = 0; i < 21; i++) EXPECT_EQ(f.data[i], want[i]) << i;
}

TEST(NetRequest, RefusalsInCheckingOrder) {
  struct Case {
    i64 wire;
    std::string request;
    Reason why;
  };
  // Time-outs above 30000 exceed the budget, and reads allow 1 to 16384 bytes; a read of 0 bytes
  // is a byte-budget refusal even with a too-long time-out. Hex text longer than 32768 characters
  // hits the byte budget even when its length is odd. Only requests longer than 65536 bytes in all
  // give kTooLong.
  const std::vector<Case> cases = {
      {43, "127.0.0.1:80 ", Reason::kMalformed},
      {43, "127.0.0.1:81", Reason::kNotGranted},
      {43, "1.2.3:4.5", Reason::kMalformed},
      {45, "127.0.0.1:81", Reason::kMalformed},
      {45, "127.0.0.1:81 -1", Reason::kMalformed},
      {45, "127.0.0.1:80 30001", Reason::kTimeoutBudget},  // limits before grants
      {45, "127.0.0.1:80 5", Reason::kNotGranted},
      {45, "bad 30001", Reason::kMalformed},
      {44, "0 10", Reason::kOutOfRange},
      {44, "17 10", Reason::kOutOfRange},
      {44, "99999999999999999999 10", Reason::kMalformed},
      {44, "3 10", Reason::kNotOpen},
      {44, "2 10", Reason::kNotOpen},
      {44, "3 x", Reason::kNotOpen},  // the handle is checked before the time-out
      {44, "1 x", Reason::kMalformed},
      {44, "1 30001", Reason::kTimeoutBudget},
      {44, "1 10 10", Reason::kMalformed},
      {44, "1", Reason::kMalformed},
      {46, "2 0 10", Reason::kByteBudget},
      {46, "2 16385 10", Reason::kByteBudget},
      {46, "2 0 30001", Reason::kByteBudget},
      {46, "2 1 30001", Reason::kTimeoutBudget},
      {46, "2 1 x", Reason::kMalformed},
      {46, "2 10", Reason::kMalformed},
      {46, "2 10 10 10", Reason::kMalformed},
      {46, "1 10 10", Reason::kNotOpen},
      {46, "0 10 10", Reason::kOutOfRange},
      {47, "2 0", Reason::kMalformed},
      {47, "2 0a0", Reason::kMalformed},
      {47, "2 ", Reason::kMalformed},
      {47, "2 0A", Reason::kMalformed},
      {47, "2 0a 0a", Reason::kMalformed},
      {47, "2 " + std::string(32769, 'a'), Reason::kByteBudget},
      {47, "2 " + std::string(32770, 'a'), Reason::kByteBudget},
      {47, "1", Reason::kNotOpen},
      {47, "1 0a", Reason::kNotOpen},
      {47, "17", Reason::kOutOfRange},
      {47, "", Reason::kMalformed},
      {47, " ", Reason::kMalformed},
      {47, "2 " + std::string(65534, 'a'), Reason::kByteBudget},
      {47, "2 " + std::string(65535, 'a'), Reason::kTooLong},
      // Writes whose data would decode, but whose handle is refused; and
      // refusals that precede the handle check or follow it.
      {47, "17 0a", Reason::kOutOfRange},
      {47, "0 0a", Reason::kOutOfRange},
      {47, "x 0a", Reason::kMalformed},
      {47, "-2 0a", Reason::kMalformed},
      {47, "00000000000000000002 0a", Reason::kMalformed},
      {47, " 0a", Reason::kMalformed},
      {47, "17 0a 0a", Reason::kMalformed},  // the space count comes first
      {47, "1 0A", Reason::kNotOpen},        // the handle before the data
      {47, "1 0", Reason::kNotOpen},
      {47, "1 " + std::string(32770, 'a'), Reason::kNotOpen},
      {47, "2  0a", Reason::kMalformed},
      {47, "2 0a ", Reason::kMalformed},
      {47, "2 " + std::string(17, 'a') + " " + std::string(14, 'a'), Reason::kMalformed},
      {47, "2 " + std::string(20, 'a') + "G" + std::string(11, 'a'), Reason::kMalformed},
      {47, "2 " + std::string(32767, 'a') + "g", Reason::kMalformed},
  };
  for (const Case& c : cases) {
    // A fresh Fixture per row keeps one case's Request and data from carrying into the next.
    Fixture f;
    EXPECT_EQ(f.check(c.wire, c.request), c.why)
        << c.wire << " '" << c.request.substr(0, 40) << "'";
  }
}

// Waits (wire 48): entries of a handle and a direction, then the time-out;
// send-file (wire 49): a connection's handle, alone or with a path.
TEST(NetRequest, WaitAndSendFile) {
  Fixture f;
  // Each entry is a handle followed by r or w, stored as a WaitEntry in data with write 0 for r
  // and 1 for w; the last field is the time-out.
  ASSERT_EQ(f.check(48, "1r 2w 250"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kWait);
  EXPECT_EQ(f.r.timeout, 250);
  ASSERT_EQ(f.r.entries, 2);
  const auto* e = (const net::WaitEntry*)f.data;
  EXPECT_EQ(e[0].handle, 1);
  EXPECT_EQ(e[0].write, 0);
  EXPECT_EQ(e[1].handle, 2);
  EXPECT_EQ(e[1].write, 1);
  ASSERT_EQ(f.check(48, "0"), Reason::kNone);  // no entries: a pause
  EXPECT_EQ(f.r.entries, 0);

  // With a path the op is kSendOpen; path_at is the offset just past the handle and its space, and
  // spaces inside the path are kept.
  ASSERT_EQ(f.check(49, "2 /srv/a b.css"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kSendOpen);
  EXPECT_EQ(f.r.path_at, 2);
  // A handle alone gives kSendStep.
  ASSERT_EQ(f.check(49, "2"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kSendStep);

  struct Case {
    i64 wire;
    std::string request;
    Reason why;
  };
  const std::vector<Case> cases = {
      {48, "", Reason::kMalformed},
      {48, "2r", Reason::kMalformed},  // the last field is the time-out
      {48, "2r ", Reason::kMalformed},
      {48, "2r  10", Reason::kMalformed},
      {48, "2x 10", Reason::kMalformed},
      {48, "r 10", Reason::kMalformed},
      {48, "1w 10", Reason::kNotOpen},  // a listener waits for clients only
      {48, "3r 10", Reason::kNotOpen},
      {48, "17r 10", Reason::kOutOfRange},
      {48, "0w 10", Reason::kOutOfRange},
      {48, "2r 30001", Reason::kTimeoutBudget},
      {48, "3r 30001", Reason::kNotOpen},  // entries before the time-out
      {48, "2r -1", Reason::kMalformed},
      // A handle named twice, in either direction, however spelled.
      {48, "2r 2r 10", Reason::kMalformed},
      {48, "2r 2w 10", Reason::kMalformed},
      {48, "2w 002r 10", Reason::kMalformed},
      {48, "1r 2w 1r 10", Reason::kMalformed},
      {48, "2r 2r 30001", Reason::kMalformed},  // entries before the time-out
      {48, "17r 17r 10", Reason::kOutOfRange},  // the range before the repetition
      {48, "3r 3r 10", Reason::kNotOpen},       // the first naming is refused already
      {48, "2r 3r 2r 10", Reason::kNotOpen},    // entry by entry
      {48, "1r 1w 10", Reason::kMalformed},     // the repetition before the kind
      // The table's size: the word alone.
      {48, "handles ", Reason::kMalformed},
      {48, " handles", Reason::kMalformed},
      {48, "handles 10", Reason::kMalformed},
      {48, "1r handles", Reason::kMalformed},
      {48, "handle", Reason::kMalformed},
      {48, "Handles", Reason::kMalformed},
      {49, "", Reason::kMalformed},
      {49, "2 ", Reason::kMalformed},
      {49, "1 /a", Reason::kNotOpen},
      {49, "3", Reason::kNotOpen},
      {49, "17 /a", Reason::kOutOfRange},
      {49, "x /a", Reason::kMalformed},
  };
  // Each row gets its own Fixture g, so f above keeps its state for the final handles query.
  for (const Case& c : cases) {
    Fixture g;
    EXPECT_EQ(g.check(c.wire, c.request), c.why) << c.wire << " '" << c.request << "'";
  }

  // The exact word "handles", alone, asks for the table size.
  ASSERT_EQ(f.check(48, "handles"), Reason::kNone);
  EXPECT_EQ(f.r.op, net::Op::kHandles);
}

// A wait names each handle once: the marks of one check never leak into the
// next, hold at both ends of the largest table, and every entry of a long
// wait is kept.
TEST(NetRequest, WaitNamesEachHandleOnce) {
  static i64 kind[net::kMaxHandles];
  // Every entry of the largest table is a connection, so any in-range handle counts as open.
  for (i64 i = 0; i < net::kMaxHandles; i++) kind[i] = net::kConnection;
  // The rows treat 65536 as the last valid handle of this table, since 65536 is accepted and 65537
  // is out of range.
  net::Tables t{0, {}, 0, {}, net::kMaxHandles, kind};
  static u8 data[net::kDataBytes];
  net::Request r;
  auto check = [&](const std::string& s) {
    return net::check_request(48, (const u8*)s.data(), (i64)s.size(), t, data, &r);
  };
  // Repeat detection is exercised at both ends of the table, handles 1 and 65536.
  EXPECT_EQ(check("65536w 65536r 0"), Reason::kMalformed);
  EXPECT_EQ(check("65536w 0"), Reason::kNone);  // nothing left from the refusal
  EXPECT_EQ(check("1r 8r 9r 65535w 65536w 0"), Reason::kNone);
  EXPECT_EQ(r.entries, 5);
  EXPECT_EQ(check("1r 8r 9r 65535w 65536w 9w 0"), Reason::kMalformed);
  EXPECT_EQ(check("65537r 0"), Reason::kOutOfRange);

  std::string many;
  // 8000 entries alternate r and w, each handle named once. Adding a second naming of 8000 shows a
  // repeat is still caught at the end of a long list.
  for (int h = 1; h <= 8000; h++) many += std::to_string(h) + (h % 2 ? "r " : "w ");
  ASSERT_EQ(check(many + "5"), Reason::kNone);
  ASSERT_EQ(r.entries, 8000);
  const auto* e = (const net::WaitEntry*)data;
  EXPECT_EQ(e[7999].handle, 8000);
  EXPECT_EQ(e[7999].write, 1);
  EXPECT_EQ(check(many + "8000r 5"), Reason::kMalformed);
  // A table of one handle: the listener's wait and the query.
  kind[0] = net::kListener;
  // With the table shrunk to one listener, only handle 1 is in range, and a read wait on it is
  // allowed.
  t.handles = 1;
  EXPECT_EQ(check("1r 0"), Reason::kNone);
  EXPECT_EQ(check("1r 1r 0"), Reason::kMalformed);
  EXPECT_EQ(check("handles"), Reason::kNone);
  EXPECT_EQ(r.op, net::Op::kHandles);
}

TEST(NetRequest, WaitReplyAndHandleCount) {
  // format_wait_reply writes the number first, then each ready entry as its handle plus r or w,
  // space separated. Entries that are not ready are left out, so with none ready only the number
  // remains.
  const net::WaitEntry e[3] = {{1, 0}, {12, 1}, {7, 0}};
  const u8 ready[3] = {1, 1, 0};
  u8 buf[128];
  i64 n = net::format_wait_reply(buf, 987654321, e, ready, 3);
  EXPECT_EQ(std::string((const char*)buf, n), "987654321 1r 12w");
  const u8 none[3] = {0, 0, 0};
  n = net::format_wait_reply(buf, 0, e, none, 3);
  EXPECT_EQ(std::string((const char*)buf, n), "0");

  // With no setting the table has 16 handles; a setting must be plain decimal from 1 to 65536.
  EXPECT_EQ(net::read_handle_count(nullptr), 16);
  EXPECT_EQ(net::read_handle_count("1"), 1);
  EXPECT_EQ(net::read_handle_count("1024"), 1024);
  EXPECT_EQ(net::read_handle_count("65536"), 65536);
  for (const char* bad : {"", "0", "65537", "-1", "16 ", "0x10", "99999999999999999999"})
    EXPECT_EQ(net::read_handle_count(bad), -1) << bad;

  // A larger table: handles above 16 are in range.
  i64 kind[1024] = {net::kListener};
  // Handle 1000 is kind[999], a connection, so a read on it passes in a 1024-entry table, while
  // handle 1025 is out of range.
  kind[999] = net::kConnection;
  net::Tables t{0, {}, 0, {}, 1024, kind};
  u8 data[64];
  net::Request r;
  const std::string req = "1000 1 0";
  EXPECT_EQ(net::check_request(46, (const u8*)req.data(), (i64)req.size(), t, data, &r),
            Reason::kNone);
  const std::string out = "1025 1 0";
  EXPECT_EQ(net::check_request(46, (const u8*)out.data(), (i64)out.size(), t, data, &r),
            Reason::kOutOfRange);
}

TEST(NetRequest, HandleBudgetAndLowestFree) {
  Fixture f;
  // With connections in indices 2 to 15 and free entries at 4 and 9, the new slot is the lower
  // index, 4.
  for (i64 i = 2; i < 16; i++) f.kind[i] = net::kConnection;
  f.kind[9] = net::kFree;
  f.kind[4] = net::kFree;
  EXPECT_EQ(f.check(44, "1 0"), Reason::kNone);
  EXPECT_EQ(f.r.slot, 4);
  f.kind[9] = f.kind[4] = net::kListener;
  // Once every entry is taken, accept, listen and dial all return kHandleBudget, but a time-out
  // over budget is refused before the handle budget.
  EXPECT_EQ(f.check(44, "1 30000"), Reason::kHandleBudget);
  EXPECT_EQ(f.check(43, "127.0.0.1:80"), Reason::kHandleBudget);
  EXPECT_EQ(f.check(45, "127.0.0.1:81 0"), Reason::kHandleBudget);
  EXPECT_EQ(f.check(44, "1 30001"), Reason::kTimeoutBudget);
}

TEST(NetRequest, NamesAndOutcomes) {
  // op_name names wires 43 to 49, and reason_text returns nullptr for kTooLong.
  EXPECT_STREQ(net::op_name(43), "net/listen");
  EXPECT_STREQ(net::op_name(44), "net/accept");
  EXPECT_STREQ(net::op_name(45), "net/dial");
  EXPECT_STREQ(net::op_name(46), "net/read");
  EXPECT_STREQ(net::op_name(47), "net/write");
  EXPECT_STREQ(net::op_name(48), "net/wait");
  EXPECT_STREQ(net::op_name(49), "net/send-file");
  EXPECT_STREQ(net::reason_text(Reason::kHandleBudget), "net/handle-budget");
  EXPECT_STREQ(net::reason_text(Reason::kMalformed), "net/malformed-request");
  EXPECT_EQ(net::reason_text(Reason::kTooLong), nullptr);
  // dial_outcome classifies a numeric connect result: 0 is connected, 111 refused, and both 101
  // and 110 unreachable.
  EXPECT_EQ(net::dial_outcome(0), net::DialOutcome::kConnected);
  EXPECT_EQ(net::dial_outcome(111), net::DialOutcome::kRefused);
  EXPECT_EQ(net::dial_outcome(101), net::DialOutcome::kUnreachable);
  EXPECT_EQ(net::dial_outcome(110), net::DialOutcome::kUnreachable);
}

TEST(NetDeadline, RemainingTime) {
  // to_ms truncates nanoseconds: 3 s plus 999999999 ns is 3999 ms. remaining_ms clamps at 0 once
  // the deadline has passed. remaining_sec and remaining_nsec split a millisecond count, so 1999
  // ms leaves 999000000 ns after the whole second.
  EXPECT_EQ(net::to_ms(3, 999999999), 3999);
  EXPECT_EQ(net::remaining_ms(1000, 400), 600);
  EXPECT_EQ(net::remaining_ms(1000, 1000), 0);
  EXPECT_EQ(net::remaining_ms(1000, 1500), 0);
  EXPECT_EQ(net::remaining_sec(30000), 30);
  EXPECT_EQ(net::remaining_nsec(1999), 999000000);
}
