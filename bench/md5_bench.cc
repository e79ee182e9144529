// Module digests ("-verify"): the loader's MD5 over page-aligned module data of the given size.
// Floor: nettle's MD5 over the same bytes.

#include <nettle/md5.h>

#include <cstring>

#include "bench_support.h"
#include "md5.h"

namespace zq_bench {
namespace {

void digest(benchmark::State &state, uint64_t size)
{
  uint64_t const base = Arena::need(size);
  auto *data = reinterpret_cast<uint8_t *>(base);
  for (uint64_t i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>(i * 131 + (i >> 11));

  uint8_t mine[Md5_size], theirs[MD5_DIGEST_SIZE];
  Versus v(state);
  for (auto _ : state)
    v.iteration([&] { md5(data, size, mine); },
                [&] {
                  md5_ctx c;
                  md5_init(&c);
                  md5_update(&c, size, data);
                  md5_digest(&c, sizeof theirs, theirs);
                });
  if (std::memcmp(mine, theirs, sizeof mine) != 0)
    state.SkipWithError("the digests differ");
  v.finish(size);
}

} // namespace

void register_md5()
{
  for (uint64_t size : { 4 * KiB, 64 * KiB, 1 * MiB, 16 * MiB })
    benchmark::RegisterBenchmark(("md5/" + size_name(size)).c_str(), digest, size)
      ->Apply(manual_timing);
}

} // namespace zq_bench
