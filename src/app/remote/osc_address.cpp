/*
 * Turns the bytes of one packet into a request or the reason it is ignored. decode_osc_packet()
 * has liblo parse the packet, passes the parts to decode_osc(), which matches the path and checks
 * the argument, and then adds a readable text. Nothing is run here and no state is kept, so the
 * result depends on the packet alone.
 */
#include "app/remote/osc_address.h"

#include <lo/lo.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "model/sheet.h"

const char* fault_name(OscFault f) {
  switch (f) {
    case OscFault::Malformed: return "malformed packet";
    case OscFault::UnknownAddress: return "unknown address";
    case OscFault::BadArguments: return "wrong arguments";
    case OscFault::OutOfRange: return "number out of range";
    case OscFault::Refused: return "sender not on the allow list";
    case OscFault::Flood: return "over the rate limit";
    case OscFault::Count: break;
  }
  return "?";
}

int32_t osc_int(const lo_arg* a) {
  int32_t v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

float osc_float(const lo_arg* a) {
  float v;
  std::memcpy(&v, a, sizeof v);
  return v;
}

namespace {

OscDecoded fault(OscFault f) { OscDecoded d;
  d.fault = f;
  return d; }
OscDecoded accept(OscRequest::Kind kind, RemoteCommand c = RemoteCommand::Count, int number = 0) {
  OscDecoded d;
  d.ok = true;
  d.request = OscRequest{kind, c, number};
  // An accepted request must not keep the default fault, Malformed.
  d.fault = OscFault::Count;
  return d;
}

// One number argument, int or float. Empty when there is none or it has another type.
struct Number {
  bool present = false;
  bool valid = false;
  double value = 0;
};
// Tells three cases apart: no argument, a usable number, and anything else (two arguments, a
// string, a NaN or an infinity). The callers may therefore compare and round value without meeting
// a NaN.
Number number_of(const char* types, lo_arg** argv, int argc) {
  if (argc == 0) return {};
  if (argc != 1 || !types) return {true, false, 0};
  if (types[0] == LO_INT32) return {true, true, double(osc_int(argv[0]))};
  if (types[0] == LO_FLOAT && std::isfinite(osc_float(argv[0]))) return {true, true, double(osc_float(argv[0]))};
  return {true, false, 0};
}

// A whole number in lo..hi; 0 is the release.
OscDecoded numbered(OscRequest::Kind kind, const Number& n, int hi) {
  if (!n.present || !n.valid) return fault(OscFault::BadArguments);
  // Tested before the range, since 0 lies below 1 and would be reported as out of range.
  if (n.value == 0) return accept(OscRequest::Kind::Released);
  // With hi 76, 3.0 gives 3, while 3.5 and 77 are refused. The range is checked before the cast to
  // int, which is undefined for a float too large for it.
  if (n.value != std::floor(n.value) || n.value < 1 || n.value > hi) return fault(OscFault::OutOfRange);
  return accept(kind, RemoteCommand::Count, int(n.value));
}

}  // namespace

OscDecoded decode_osc(const char* path, const char* types, lo_arg** argv, int argc) {
  if (!path || argc < 0 || (argc > 0 && (!types || !argv))) return fault(OscFault::Malformed);
  // The type string has no leading comma here: one int is "i", with argc 1.
  if (types && std::strlen(types) != size_t(argc)) return fault(OscFault::Malformed);
  const Number n = number_of(types, argv, argc);
  for (const RemoteCommandInfo& info : kRemoteCommands) {
    if (!info.osc || std::strcmp(path, info.osc) != 0) continue;  // 試聴 has no address
    if (n.present && !n.valid) return fault(OscFault::BadArguments);
    // Any other number runs the command, just as no argument does.
    if (n.present && n.value == 0) return accept(OscRequest::Kind::Released);
    return accept(OscRequest::Kind::Command, info.command);
  }
  if (!std::strcmp(path, "/kuravox/slot/select")) return numbered(OscRequest::Kind::SelectSlot, n, kMusicSlots);
  if (!std::strcmp(path, "/kuravox/group/select")) return numbered(OscRequest::Kind::SelectGroup, n, kGroupRows);
  if (!std::strcmp(path, "/kuravox/status")) {
    return argc == 0 ? accept(OscRequest::Kind::Status) : fault(OscFault::BadArguments);
  }
  const bool subscribe = !std::strcmp(path, "/kuravox/subscribe");
  if (subscribe || !std::strcmp(path, "/kuravox/unsubscribe")) {
    const auto kind = subscribe ? OscRequest::Kind::Subscribe : OscRequest::Kind::Unsubscribe;
    // Number 0 stands for the sender's own port. A port given as 0 is out of range, not a release.
    if (!n.present) return accept(kind);
    if (!n.valid) return fault(OscFault::BadArguments);
    if (n.value != std::floor(n.value) || n.value < 1 || n.value > 65535) return fault(OscFault::OutOfRange);
    return accept(kind, RemoteCommand::Count, int(n.value));
  }
  return fault(OscFault::UnknownAddress);
}

OscDecoded decode_osc_packet(const void* data, size_t size) {
  // liblo reads only what the packet holds; a bundle is not taken.
  if (size < 4 || size > 65536 || static_cast<const char*>(data)[0] != '/') return fault(OscFault::Malformed);
  int result = 0;
  // argv points into this message, so it has to live until the text below is built.
  const std::unique_ptr<std::remove_pointer_t<lo_message>, decltype(&lo_message_free)> message(
      lo_message_deserialise(const_cast<void*>(data), size, &result), &lo_message_free);
  if (!message || result != 0) return fault(OscFault::Malformed);
  const char* path = lo_get_path(const_cast<void*>(data), ssize_t(size));
  if (!path) return fault(OscFault::Malformed);
  const char* types = lo_message_get_types(message.get());
  lo_arg** argv = lo_message_get_argv(message.get());
  const int argc = lo_message_get_argc(message.get());
  OscDecoded d = decode_osc(path, types, argv, argc);
  // Set for a refused message too. An empty text thus means that the packet could not be parsed,
  // and the server relies on this.
  d.text = path;
  for (int k = 0; k < argc && types && types[k]; ++k) {
    char arg[48];
    // Only the two 4-byte number types are read; another argument shows its tag alone, a string as
    // " (s)".
    if (types[k] == LO_INT32) std::snprintf(arg, sizeof arg, " %d", int(osc_int(argv[k])));
    else if (types[k] == LO_FLOAT) std::snprintf(arg, sizeof arg, " %g", double(osc_float(argv[k])));
    else std::snprintf(arg, sizeof arg, " (%c)", types[k]);
    d.text += arg;
  }
  return d;
}
