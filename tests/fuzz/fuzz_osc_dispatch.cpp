// Fuzz target for the OSC dispatcher. The first byte chooses the input's form:
// - even: the rest is one UDP packet, parsed by liblo and decoded;
// - odd: the rest is an address (up to a NUL), type tags (up to a NUL, from "ifsdhTFNc")
//   and the bytes of the values; the message is built with liblo, decoded from its
//   arguments, and decoded again from its serialised packet, which must agree.
// For anything accepted: the address is one of the table's, the arguments are none or one
// number as that address allows, a number is in its range, and running it on the command
// runner clicks only that command or selects only that slot or row.

#include <lo/lo.h>

#include <cstring>
#include <string>

#include "app/remote/osc_address.h"
#include "fuzz_target.h"
#include "model/sheet.h"

namespace fuzz {
const char* target_name() { return "OSC dispatcher"; }

// Each path is paired with each type string, and each pair gives two seeds: the odd form, split by
// this target, and the even form, a packet serialised by liblo. The 11 paths and 5 type strings
// make 110 seeds.
QList<QByteArray> seeds() {
  QList<QByteArray> out;
  const char* paths[] = {"/kuravox/go", "/kuravox/stop", "/kuravox/group/next", "/kuravox/volume/down",
                         "/kuravox/slot/select", "/kuravox/group/select", "/kuravox/status",
                         "/kuravox/subscribe", "/kuravox/unsubscribe", "/kuravox/load", "/kuravox"};
  for (const char* p : paths) {
    for (const char* types : {"", "i", "f", "s", "ii"}) {
      QByteArray built(1, '\1');
      // The length 8 is given because the value bytes hold NULs. They are read high byte first, so
      // "i" takes 00 00 00 05 as 5, and "ii" then takes 42 98 00 00 as its second number.
      built += QByteArray(p) + '\0' + QByteArray(types) + '\0' + QByteArray("\0\0\0\x05\x42\x98\0\0", 8);
      out << built;
      lo_message m = lo_message_new();
      for (const char* t = types; *t; ++t) {
        if (*t == 'i') lo_message_add_int32(m, 5);
        if (*t == 'f') lo_message_add_float(m, 1.0f);
        if (*t == 's') lo_message_add_string(m, "x");
      }
      size_t size = 0;
      // With a null buffer liblo allocates the packet itself, so it must be freed here after the
      // copy into the seed.
      void* data = lo_message_serialise(m, p, nullptr, &size);
      out << QByteArray(1, '\0') + QByteArray(static_cast<const char*>(data), qsizetype(size));
      std::free(data);
      lo_message_free(m);
    }
  }
  return out;
}

QByteArray interesting_bytes() { return QByteArray("/kuravox,ifsdhTFN\0\x01\x4c\x4d\x3f\x80\xff\x7f", 24); }
}  // namespace fuzz

namespace {

// Records what the runner asks for. The starting values are ones no valid request produces, so a
// call that never came shows up as a mismatch. Everything is enabled, so a command cannot be held
// back by this target.
class Target : public CommandTarget {
 public:
  RemoteCommand clicked = RemoteCommand::Count;
  int clicks = 0, slot = -1, group = -1;
  bool enabled(RemoteCommand) const override { return true; }
  void click(RemoteCommand c) override { clicked = c, ++clicks; }
  void select_slot(int i) override { slot = i; }
  void select_group(int r) override { group = r; }
};

void check(const OscDecoded& d, const char* path, const char* types, int argc) {
  if (!d.ok) {
    if (d.fault == OscFault::Count) fuzz::fail("a fault of no kind");
    return;
  }
  if (argc > 1) fuzz::fail("more than one argument accepted");
  // liblo gives the tags without the leading comma, so the first character belongs to the first
  // argument.
  if (argc == 1 && types[0] != 'i' && types[0] != 'f') fuzz::fail("an argument that is not a number accepted");
  const OscRequest& r = d.request;
  bool known = false;
  // A command may have no OSC address, so the pointer is tested before strcmp.
  for (const RemoteCommandInfo& info : kRemoteCommands) known = known || (info.osc && !std::strcmp(path, info.osc));
  for (const char* other : {"/kuravox/slot/select", "/kuravox/group/select", "/kuravox/status", "/kuravox/subscribe",
                            "/kuravox/unsubscribe"})
    known = known || !std::strcmp(path, other);
  if (!known) fuzz::fail("an address outside the table accepted");

  // A new target for each request keeps an earlier click or selection from counting here.
  Target target;
  CommandRunner runner(target, [] { return int64_t(0); });
  switch (r.kind) {
    case OscRequest::Kind::Command:
      if (!command_info(r.command).osc) fuzz::fail("a command without an address run from OSC");
      if (std::strcmp(command_info(r.command).osc, path) != 0) fuzz::fail("a command run by another address");
      runner.run(r.command, CommandRunner::Source::Osc);
      if (target.clicks != 1 || target.clicked != r.command) fuzz::fail("the command did not run once");
      break;
    case OscRequest::Kind::SelectSlot:
      // Numbers in a request start at 1 and indexes in the target at 0: slot 5 must arrive as 4.
      // The range is tested first, so the runner is asked only about numbers inside it.
      if (r.number < 1 || r.number > kMusicSlots || !runner.select_slot_number(r.number) || target.slot != r.number - 1)
        fuzz::fail("a slot outside 1..76");
      break;
    case OscRequest::Kind::SelectGroup:
      if (r.number < 1 || r.number > kGroupRows || !runner.select_group_number(r.number) || target.group != r.number - 1)
        fuzz::fail("a list outside 1..38");
      break;
    case OscRequest::Kind::Status:
      if (argc != 0) fuzz::fail("status with arguments");
      break;
    case OscRequest::Kind::Subscribe:
    case OscRequest::Kind::Unsubscribe:
      if (r.number < 0 || r.number > 65535) fuzz::fail("a port outside 1..65535");
      break;
    case OscRequest::Kind::Released:
      if (argc != 1) fuzz::fail("a release without its 0");
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no form to choose, and size - 1 would wrap round.
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data) + 1;
  const size_t rest = size - 1;
  if ((data[0] & 1) == 0) {
    // liblo reads the packet in place; give it a copy it may not overrun unnoticed.
    std::string packet(bytes, rest);
    const OscDecoded d = decode_osc_packet(packet.data(), packet.size());
    // Only an accepted packet is parsed again, to get the tags and argument count that check
    // needs. The packet starts with its NUL-terminated address, so its start serves as the path.
    if (d.ok) {
      int result = 0;
      lo_message m = lo_message_deserialise(packet.data(), packet.size(), &result);
      if (!m) fuzz::fail("a packet accepted that liblo does not parse");
      check(d, packet.c_str(), lo_message_get_types(m), lo_message_get_argc(m));
      lo_message_free(m);
    }
    return 0;
  }

  // An address is cut at 64 bytes and the tags at 8. The byte after each is skipped as its NUL,
  // and std::min keeps the position from passing the end of the input.
  const size_t path_end = strnlen(bytes, std::min<size_t>(rest, 64));
  const std::string path(bytes, path_end);
  size_t at = std::min(rest, path_end + 1);
  const size_t types_end = at + strnlen(bytes + at, std::min<size_t>(rest - at, 8));
  std::string types;
  // Letters outside the set are dropped without ending the list, so "ixf" becomes "if".
  for (size_t k = at; k < types_end; ++k)
    if (std::strchr("ifsdhTFNc", bytes[k]) && bytes[k]) types += bytes[k];
  at = std::min(rest, types_end + 1);
  // Reads n bytes, high byte first, with zeros once the input runs out. If only 42 98 remain,
  // take(4) gives 0x42980000, which as a float is 76.
  auto take = [&](size_t n) {
    uint64_t v = 0;
    for (size_t k = 0; k < n; ++k) v = (v << 8) | (at < rest ? uint8_t(bytes[at++]) : 0);
    return v;
  };
  lo_message m = lo_message_new();
  for (char t : types) {
    // Tags that carry no number still use up four bytes, so changing an "i" to a "T" leaves the
    // later values where they were.
    const uint64_t v = take(t == 'd' || t == 'h' ? 8 : 4);
    switch (t) {
      case 'i': lo_message_add_int32(m, int32_t(uint32_t(v))); break;
      case 'f': { float f; uint32_t u = uint32_t(v); std::memcpy(&f, &u, 4); lo_message_add_float(m, f); break; }
      case 'd': { double x; std::memcpy(&x, &v, 8); lo_message_add_double(m, x); break; }
      case 'h': lo_message_add_int64(m, int64_t(v)); break;
      case 's': lo_message_add_string(m, "text"); break;
      case 'c': lo_message_add_char(m, char(v)); break;
      case 'T': lo_message_add_true(m); break;
      case 'F': lo_message_add_false(m); break;
      default: lo_message_add_nil(m); break;
    }
  }
  // The argument pointers belong to the message, so it is freed only at the very end.
  const OscDecoded direct = decode_osc(path.c_str(), lo_message_get_types(m), lo_message_get_argv(m), lo_message_get_argc(m));
  check(direct, path.c_str(), lo_message_get_types(m), lo_message_get_argc(m));
  // An OSC address starts with a slash, so other paths are tested through their arguments alone.
  if (!path.empty() && path[0] == '/') {
    size_t length = 0;
    void* packet = lo_message_serialise(m, path.c_str(), nullptr, &length);
    if (packet) {
      const OscDecoded again = decode_osc_packet(packet, length);
      // The requests are compared only when both decodings accept; when both refuse, their faults
      // may differ.
      if (again.ok != direct.ok || (again.ok && (again.request.kind != direct.request.kind ||
                                                 again.request.command != direct.request.command ||
                                                 again.request.number != direct.request.number)))
        fuzz::fail("the packet decodes otherwise than its arguments");
      std::free(packet);
    }
  }
  lo_message_free(m);
  return 0;
}
