#pragma once
// What each fuzz target gives its plain driver besides LLVMFuzzerTestOneInput: a name,
// the seed inputs, and the bytes that matter to it (for the driver's mutations).

#include <QByteArray>
#include <QList>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {
const char* target_name();
QList<QByteArray> seeds();
QByteArray interesting_bytes();

// The input as text: UTF-8 when the first byte is even, otherwise the remaining bytes
// as UTF-16 code units, so that every code unit (lone surrogates included) can occur.
QString text_of(const uint8_t* data, size_t size);

[[noreturn]] void fail(const char* what);
}  // namespace fuzz
