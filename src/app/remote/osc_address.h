#pragma once
// The OSC address space: what each address runs, and the check of its arguments. A
// number may come as an int or a float; 0 means "released" and runs nothing (a tablet's
// or a Stream Deck's button sends 1 on press and 0 on release). Only these addresses
// exist: none of them can load, save, change a text or touch a file. A command of the
// table without an address (試聴) cannot be run from OSC.
//
//   /kuravox/go, /stop, /next, /previous, /pause, /fadein, /fadeout, /group/next,
//   /group/previous, /volume/up, /volume/down    none, or one number: the command
//   /kuravox/slot/select n (1..76)    the Click of slot button n
//   /kuravox/group/select n (1..38)   the Click of list button n
//   /kuravox/status                   replies /kuravox/state to the sender
//   /kuravox/subscribe [port]         the state on every change, to that port (the sender's)
//   /kuravox/unsubscribe [port]

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/remote/remote_command.h"

#include <lo/lo_osc_types.h>

// Why a packet was ignored; every kind is counted.
enum class OscFault {
  Malformed,       // not an OSC message (bundles included)
  UnknownAddress,
  BadArguments,    // a wrong type or count
  OutOfRange,      // a number outside its range
  Refused,         // the sender is not on the allow list
  Flood,           // the sender is over its rate, or the window has too much queued
  Count
};
inline constexpr int kOscFaultCount = int(OscFault::Count);
const char* fault_name(OscFault f);

struct OscRequest {
  enum class Kind { Command, SelectSlot, SelectGroup, Status, Subscribe, Unsubscribe, Released };
  Kind kind = Kind::Released;
  RemoteCommand command = RemoteCommand::Count;  // Kind::Command
  int number = 0;  // the slot or list number (1-based), or the port (0: the sender's)
};

struct OscDecoded {
  bool ok = false;
  OscRequest request;
  OscFault fault = OscFault::Malformed;
  std::string text;  // decode_osc_packet: the address and its number arguments, for the log
};

// The 4-byte arguments as liblo hands them: in place in the packet, aligned to 4 bytes
// only, so read by copy rather than through the union (which wants 8).
int32_t osc_int(const lo_arg* a);
float osc_float(const lo_arg* a);

// An OSC message already parsed: its address, type tags and arguments.
OscDecoded decode_osc(const char* path, const char* types, lo_arg** argv, int argc);
// One UDP packet: parsed by liblo, then decoded.
OscDecoded decode_osc_packet(const void* data, size_t size);

inline constexpr const char* kOscStateAddress = "/kuravox/state";
