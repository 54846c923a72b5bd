// crc32_test.cpp - known checksums, and every implementation against the bytewise definition.
#include "refresh/engine/crc32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "refresh/engine/crc32_impl.h"

namespace vestral {
namespace crc32_internal {

// Names the implementation in failure messages, where GoogleTest would print its bytes.
void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

}  // namespace crc32_internal

namespace {

using crc32_internal::Implementation;
using crc32_internal::kImplementationCount;
using crc32_internal::kImplementations;
using crc32_internal::UpdateBytewise;

std::uint32_t Checksum(const std::string& bytes) {
  std::uint32_t crc = 0;
  Crc32Init(crc);
  Crc32Update(bytes.data(), static_cast<std::uint32_t>(bytes.size()), crc);
  Crc32Final(crc);
  return crc;
}

std::string Repeat(const std::string& piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
  return s;
}

std::vector<unsigned char> RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(size);
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

// Through the dispatch, so CI's run with VESTRAL_CRC32_IMPL forced covers each tier's answers.
TEST(Crc32Test, KnownAnswers) {
  struct Case {
    const char* label;
    std::string bytes;
    std::uint32_t crc;  // computed independently, with Python's standard library
  };
  const Case cases[] = {
      {"empty", "", 0x00000000u},
      {"a", "a", 0xE8B7BE43u},
      {"abc", "abc", 0x352441C2u},
      {"check", "123456789", 0xCBF43926u},
      {"digest", "message digest", 0x20159D7Fu},
      {"fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
      {"all bytes x4", Repeat(AllBytes(), 4), 0xB70B4C26u},
      {"4096 zeros", std::string(4096, '\0'), 0xC71C0011u},
      {"100000 x ff", std::string(100000, '\xff'), 0x68C6CEC4u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Checksum(c.bytes), c.crc);
  }
}

TEST(Crc32Test, UpdateInPiecesEqualsWhole) {
  const std::string text = "The quick brown fox jumps over the lazy dog";
  std::uint32_t crc = 0;
  Crc32Init(crc);
  Crc32Update(text.data(), 10, crc);
  Crc32Update(text.data() + 10, 0, crc);
  Crc32Update(text.data() + 10, static_cast<std::uint32_t>(text.size() - 10), crc);
  Crc32Final(crc);
  EXPECT_EQ(crc, 0x414FA339u);
}

class Crc32ImplementationTest : public testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    if (!GetParam().available(platform::GetCpuFeatures()))
      GTEST_SKIP() << GetParam().name << " needs a CPU feature";
  }
};

// Every length up to 4096 at every offset from a 16-byte boundary, in a buffer of exactly that
// size so the sanitizer build catches a read past its end.
TEST_P(Crc32ImplementationTest, MatchesBytewiseForEveryLengthAndOffset) {
  constexpr std::size_t kMaxLength = 4096;
  constexpr std::size_t kOffsets = 16;
  const std::vector<unsigned char> source = RandomBytes(kMaxLength + kOffsets, 7);
  for (std::size_t offset = 0; offset < kOffsets; ++offset) {
    // The bytewise running values of every prefix, from a non-trivial start.
    std::uint32_t expected = 0x12345678u;
    for (std::size_t length = 0; length <= kMaxLength; ++length) {
      const std::unique_ptr<unsigned char[]> copy(new unsigned char[offset + length]);
      std::memcpy(copy.get() + offset, source.data() + offset, length);
      const std::uint32_t actual = GetParam().update(0x12345678u, copy.get() + offset, length);
      ASSERT_EQ(actual, expected) << "offset " << offset << ", length " << length;
      expected = UpdateBytewise(expected, source.data() + offset + length, 1);
    }
  }
}

// Random cuts into consecutive calls, pieces from empty to well past the fold loops' strides.
TEST_P(Crc32ImplementationTest, MatchesBytewiseOverRandomSplits) {
  const std::vector<unsigned char> buffer = RandomBytes(1 << 20, 11);
  const std::uint32_t expected = UpdateBytewise(0xFFFFFFFFu, buffer.data(), buffer.size());
  std::mt19937 random(13);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Most rounds cut small pieces; some cut large ones.
    const std::size_t maxPiece = round % 4 == 0 ? 200000 : 3000;
    std::uniform_int_distribution<std::size_t> pieceLength(0, maxPiece);
    std::uint32_t crc = 0xFFFFFFFFu;
    std::size_t at = 0;
    while (at < buffer.size()) {
      const std::size_t length = std::min(pieceLength(random), buffer.size() - at);
      crc = GetParam().update(crc, buffer.data() + at, length);
      at += length;
    }
    EXPECT_EQ(crc, expected);
  }
}

// All but the first, which is the bytewise definition itself.
INSTANTIATE_TEST_SUITE_P(All, Crc32ImplementationTest,
                         testing::ValuesIn(kImplementations + 1,
                                           kImplementations + kImplementationCount),
                         [](const testing::TestParamInfo<Implementation>& param) {
                           return std::string(param.param.name);
                         });

TEST(Crc32Test, PiecesCheckedApartConcatToTheWhole) {
  std::mt19937 random(11);
  std::string bytes(70000, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096},
                                  std::size_t{69999}, std::size_t{70000}}) {
    SCOPED_TRACE(split);
    std::uint32_t crc = 0;
    Crc32Init(crc);
    Crc32Update(bytes.data(), static_cast<std::uint32_t>(split), crc);
    std::uint32_t piece = 0;
    Crc32Update(bytes.data() + split, static_cast<std::uint32_t>(bytes.size() - split), piece);
    Crc32Concat(crc, piece, bytes.size() - split);
    Crc32Final(crc);
    EXPECT_EQ(crc, Checksum(bytes));
  }
  // Past 4 GiB the length's high bits count: zero bytes leave a piece's value 0, so only the
  // carrying is left. Expected values from zlib.crc32 of that many zero bytes.
  const struct {
    std::uint64_t zeros;
    std::uint32_t crc;
  } zeros[] = {{1, 0xd202ef8d}, {(std::uint64_t{4} << 30) + 1, 0x41d912ff}};
  for (const auto& z : zeros) {
    std::uint32_t crc = 0;
    Crc32Init(crc);
    Crc32Concat(crc, 0, z.zeros);
    Crc32Final(crc);
    EXPECT_EQ(crc, z.crc) << z.zeros << " zero bytes";
  }
}

// The chooser on CPUs other than this one, and on this one. Each case names the tiers it should
// get unforced, best first: it gets the first of them that this build has (an x86-64 CPU gets
// "slice" from an ARM64 build).
TEST(Crc32DispatchTest, EachCpuGetsItsBestTierAndAForcedNameThatOrTheBestBelowIt) {
  ASSERT_STREQ(kImplementations[0].name, "bytewise");
  // Fields: pclmul, sse41, avx2, vpclmul, avx512, armCrc32, armPmull.
  const struct {
    const char* label;
    platform::CpuFeatures cpu;
    std::vector<const char*> best;
  } cases[] = {
      {"none", {false, false, false, false, false, false, false}, {"slice"}},
      {"all of x86-64",
       {true, true, true, true, true, false, false},
       {"avx512", "vpclmul", "clmul", "slice"}},
      {"no AVX-512", {true, true, true, true, false, false, false}, {"vpclmul", "clmul", "slice"}},
      {"AVX-512, no VPCLMULQDQ", {true, true, true, false, true, false, false}, {"clmul", "slice"}},
      {"AVX-512, no AVX2", {true, true, false, true, true, false, false}, {"clmul", "slice"}},
      {"no SSE4.1", {true, false, true, true, true, false, false}, {"slice"}},
      {"ARM CRC32", {false, false, false, false, false, true, false}, {"armcrc", "slice"}},
      {"ARM CRC32 and PMULL",
       {false, false, false, false, false, true, true},
       {"pmull", "armcrc", "slice"}},
      {"PMULL, no CRC32", {false, false, false, false, false, false, true}, {"slice"}},
      {"this CPU", platform::GetCpuFeatures(), {}},
  };
  const auto inBuild = [](const char* name) {
    for (std::size_t i = 0; i < kImplementationCount; ++i) {
      if (std::strcmp(kImplementations[i].name, name) == 0) return true;
    }
    return false;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const char* expected = nullptr;
    for (const char* name : c.best) {
      if (expected == nullptr && inBuild(name)) expected = name;
    }
    for (const char* unforced : {static_cast<const char*>(nullptr), "", "no-such-tier", "SLICE"}) {
      const char* chosen = crc32_internal::ChooseImplementation(unforced, c.cpu).name;
      if (expected != nullptr) {
        EXPECT_STREQ(chosen, expected);
      }
      EXPECT_STREQ(chosen, crc32_internal::ChooseImplementation(nullptr, c.cpu).name);
    }
    for (std::size_t i = 0; i < kImplementationCount; ++i) {
      const Implementation& forced = kImplementations[i];
      SCOPED_TRACE(forced.name);
      const Implementation& chosen = crc32_internal::ChooseImplementation(forced.name, c.cpu);
      if (forced.available(c.cpu)) {
        EXPECT_STREQ(chosen.name, forced.name);
      } else {
        EXPECT_TRUE(chosen.available(c.cpu));
        EXPECT_LT(&chosen, &forced);
      }
    }
  }
}

}  // namespace
}  // namespace vestral
