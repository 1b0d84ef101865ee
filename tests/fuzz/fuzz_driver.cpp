// Runs one fuzz target without libFuzzer: over its seeds, then over seeded random
// mutations of them. Deterministic for a given seed.
//   fuzz_X_driver [COUNT [SEED]]        run COUNT mutations (default 2000)
//   fuzz_X_driver --write-seeds DIR     write the seed corpus for libFuzzer

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "fuzz_target.h"

namespace {

int run(const QByteArray& input) {
  return LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.constData()), size_t(input.size()));
}

QByteArray mutate(QByteArray data, const QList<QByteArray>& pool, const QByteArray& interesting,
                  std::mt19937& rng) {
  auto pick = [&rng](qsizetype n) {
    return n <= 0 ? qsizetype(0) : qsizetype(std::uniform_int_distribution<qsizetype>(0, n - 1)(rng));
  };
  const int steps = 1 + int(pick(4));
  for (int s = 0; s < steps; ++s) {
    const qsizetype at = pick(data.size() + 1);
    switch (pick(8)) {
      case 0:  // flip a bit
        if (!data.isEmpty()) data[pick(data.size())] ^= char(1 << pick(8));
        break;
      case 1:  // put an interesting byte in place of one
        if (!data.isEmpty()) data[pick(data.size())] = interesting[pick(interesting.size())];
        break;
      case 2:  // insert an interesting byte
        data.insert(at, interesting[pick(interesting.size())]);
        break;
      case 3:  // delete a run
        data.remove(at, 1 + pick(16));
        break;
      case 4:  // cut the end off
        data.truncate(at);
        break;
      case 5: {  // repeat a piece
        const QByteArray piece = data.mid(pick(data.size()), 1 + pick(64));
        data.insert(pick(data.size() + 1), piece);
        break;
      }
      case 6:  // a random byte anywhere
        if (!data.isEmpty()) data[pick(data.size())] = char(pick(256));
        break;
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
  const QList<QByteArray> pool = fuzz::seeds();
  if (argc == 3 && QByteArray(argv[1]) == "--write-seeds") {
    const QDir dir(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(dir.path());
    for (qsizetype k = 0; k < pool.size(); ++k) {
      QFile f(dir.filePath(QStringLiteral("seed%1").arg(k)));
      if (!f.open(QIODevice::WriteOnly) || f.write(pool[k]) != pool[k].size()) return 1;
    }
    std::printf("%s: %lld seeds written\n", fuzz::target_name(), static_cast<long long>(pool.size()));
    return 0;
  }
  const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  const unsigned seed = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 1995u;
  const QByteArray interesting = fuzz::interesting_bytes();
  std::mt19937 rng(seed);
  for (const QByteArray& s : pool) run(s);
  for (long n = 0; n < count; ++n) run(mutate(pool[qsizetype(rng() % pool.size())], pool, interesting, rng));
  std::printf("%s: %lld seeds and %ld mutations, seed %u: no fault\n", fuzz::target_name(),
              static_cast<long long>(pool.size()), count, seed);
  return 0;
}
