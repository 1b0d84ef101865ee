// Runs the sheet file fuzz target without libFuzzer: over the seed files, then over
// seeded random mutations of them. Deterministic for a given seed.
//   fuzz_sheet_driver [COUNT [SEED]]   run COUNT mutations (default 3000)
//   fuzz_sheet_driver --write-seeds DIR   write the seed corpus for libFuzzer

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <cstdio>
#include <random>

#include "sample_sheets.h"
#include "sheetfile/sheet_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

QByteArray saved_bytes(const Sheet& sheet) {
  return sheetfile::compose(sheetfile::sheet_values(sheet)).bytes;
}

QList<QByteArray> seeds() {
  Sheet start;
  fill_start_up_sheet(start);
  Sheet rich;
  fill_rich_sheet(rich);
  const QByteArray plain = saved_bytes(start);
  QByteArray lf_only = saved_bytes(rich);
  lf_only.replace("\r\n", "\n");
  return {plain, saved_bytes(rich), lf_only, plain.left(plain.size() / 2), QByteArray(),
          plain + "extra line\r\n"};
}

int run(const QByteArray& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()),
                                size_t(input.size()));
}

// Bytes that matter to the reader: quotes, commas, line ends, blanks, mark digits, and
// lead bytes and invalid bytes of code page 932.
constexpr char kInteresting[] = {'"', ',', '\r', '\n', ' ', '\t', '0', '1', '2', '3', 'x',
                                 '\0', '\x81', '\x82', '\x5c', '\x80', '\xa0', '\xfc',
                                 '\xfd', '\xd8', '\xf0'};

QByteArray mutate(QByteArray data, const QList<QByteArray>& pool, std::mt19937& rng) {
  auto pick = [&rng](qsizetype n) {
    return n <= 0 ? qsizetype(0) : qsizetype(std::uniform_int_distribution<qsizetype>(0, n - 1)(rng));
  };
  const int steps = 1 + int(pick(3));
  for (int s = 0; s < steps; ++s) {
    const qsizetype at = pick(data.size() + 1);
    switch (pick(7)) {
      case 0:  // flip a bit
        if (!data.isEmpty()) data[pick(data.size())] ^= char(1 << pick(8));
        break;
      case 1:  // put an interesting byte in place of one
        if (!data.isEmpty()) data[pick(data.size())] = kInteresting[pick(sizeof kInteresting)];
        break;
      case 2:  // insert an interesting byte
        data.insert(at, kInteresting[pick(sizeof kInteresting)]);
        break;
      case 3:  // delete a run
        data.remove(at, 1 + pick(16));
        break;
      case 4:  // cut the end off
        data.truncate(at);
        break;
      case 5: {  // repeat a piece
        const QByteArray piece = data.mid(pick(data.size()), 1 + pick(32));
        data.insert(pick(data.size() + 1), piece);
        break;
      }
      default: {  // splice with another seed
        const QByteArray& other = pool[pick(pool.size())];
        data = data.left(at) + other.mid(pick(other.size() + 1));
        break;
      }
    }
  }
  return data;
}

}  // namespace

int main(int argc, char** argv) {
  const QList<QByteArray> pool = seeds();
  if (argc == 3 && QByteArray(argv[1]) == "--write-seeds") {
    QDir().mkpath(QString::fromLocal8Bit(argv[2]));
    for (qsizetype k = 0; k < pool.size(); ++k) {
      QFile f(QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("seed%1").arg(k)));
      if (!f.open(QIODevice::WriteOnly) || f.write(pool[k]) != pool[k].size()) return 1;
    }
    std::printf("%lld seeds written\n", static_cast<long long>(pool.size()));
    return 0;
  }
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 3000;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 932u;
  std::mt19937 rng(seed);
  for (const QByteArray& s : pool) run(s);
  for (long n = 0; n < count; ++n) {
    run(mutate(pool[qsizetype(rng() % pool.size())], pool, rng));
  }
  std::printf("%lld seeds and %ld mutations, seed %u: no fault\n",
              static_cast<long long>(pool.size()), count, seed);
  return 0;
}
