// Throughput of the C runtime's security routines; OpenSSL's digests run
// beside the hash framework as a point of reference.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "crt/krn/ha/haxx.h"
#include "crt/krn/kstl/kstl.h"
#include "crt/sec/rng/rng.h"

namespace {

// Each benchmark repeats one routine on a buffer from this function and reports bytes per second,
// except the random generator, which draws 16 bytes and reports time alone. The contents depend
// only on the size, so the hash framework and OpenSSL digest the same bytes. The hash benchmarks
// keep their input const, while the two cipher benchmarks pass a writable buffer that is filled
// once, before the loop.
std::vector<std::uint8_t> input(std::size_t size)
{
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    // 131 is odd, so the low byte takes all 256 values before the pattern repeats; i = 2 gives
    // 262, stored as 6.
    data[i] = static_cast<std::uint8_t>(i * 131);
  }
  return data;
}

void BM_HashFramework(benchmark::State& state, haHashAlgorithm_e alg)
{
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  haxx_CTX ctx;
  for (auto _ : state) {
    // The algorithm is only an argument, so one body serves the digests and CRC32 alike. The
    // context is reused across iterations, which keeps its creation out of the time.
    haHashAll(&ctx, data.data(), static_cast<uint32_t>(data.size()), alg, 0, 0);
    benchmark::DoNotOptimize(ctx.digest.generic[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslDigest(benchmark::State& state, const EVP_MD* (*md)())
{
  const auto data = input(static_cast<std::size_t>(state.range(0)));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    // md() is called inside the loop, so fetching the digest descriptor is timed too. The output
    // array has OpenSSL's maximum digest size and fits whichever digest is passed.
    EVP_Digest(data.data(), data.size(), out, &length, md(), nullptr);
    benchmark::DoNotOptimize(out[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_VersionOneMode(benchmark::State& state)
{
  auto data = input(static_cast<std::size_t>(state.range(0)));
  const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    kstlebv1__encode_block_v1(key, 8, data.data(), static_cast<uint32_t>(data.size()));
    benchmark::DoNotOptimize(data[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RecordCipher(benchmark::State& state)
{
  auto data = input(static_cast<std::size_t>(state.range(0)));
  const auto key = input(24);
  for (auto _ : state) {
    // The length is passed as 16 bits, so sizes must stay below 65536, which would become 0. The
    // registered 256 and 4096 fit.
    KstlPEncrypt(key.data(), 24, data.data(), static_cast<uint16_t>(data.size()), nullptr);
    benchmark::DoNotOptimize(data[0]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PseudoRandom16(benchmark::State& state)
{
  unsigned char out[16];
  // Initialised once before the loop, so the time per iteration is that of drawing 16 bytes.
  Rng_PseudoRandomInit(128, 0);
  for (auto _ : state) {
    Rng_PseudoRandom(out, sizeof out);
    benchmark::DoNotOptimize(out[0]);
  }
}

BENCHMARK_CAPTURE(BM_HashFramework, md5, HA_ALG_MD5)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_OpenSslDigest, md5, EVP_md5)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_HashFramework, sha1, HA_ALG_SHA1)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_OpenSslDigest, sha1, EVP_sha1)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_HashFramework, sha256, HA_ALG_SHA256)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_OpenSslDigest, sha256, EVP_sha256)->Arg(64)->Arg(65536);
BENCHMARK_CAPTURE(BM_HashFramework, sha512, HA_ALG_SHA512)->Arg(65536);
BENCHMARK_CAPTURE(BM_HashFramework, crc32, HA_ALG_CRC32)->Arg(65536);
BENCHMARK(BM_VersionOneMode)->Arg(64)->Arg(65536);
BENCHMARK(BM_RecordCipher)->Arg(256)->Arg(4096);
BENCHMARK(BM_PseudoRandom16);

}  // namespace

BENCHMARK_MAIN();
