/*
 * Turns raw fuzz input into text and ends the process on a broken property, so the fuzzer records
 * the input as a crash.
 */
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_target.h"

namespace fuzz {

QString text_of(const uint8_t* data, size_t size) {
  if (size == 0) return QString();
  if ((data[0] & 1) == 0)
    return QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  // An odd byte left over is dropped.
  const size_t units = (size - 1) / 2;
  QString text(qsizetype(units), Qt::Uninitialized);
  std::memcpy(text.data(), data + 1, units * 2);
  return text;
}

void fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", target_name(), what);
  std::abort();
}

}  // namespace fuzz
