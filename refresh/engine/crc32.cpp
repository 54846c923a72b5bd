// crc32.cpp - the CRC-32 tables, the portable implementations and the choice among all of them.
//
// The running value is the remainder of the bytes so far, taken as one polynomial over GF(2),
// modulo P(x) = x^32 + ... + 1, in reflected order (a byte's lowest bit is its first one). The
// definition feeds one byte per table lookup. Slicing feeds eight: the remainder of eight bytes
// is the XOR of each byte's remainder with 7, 6, ..., 0 zero bytes after it, so eight tables of
// those remainders, indexed independently, replace eight dependent steps. The fast paths live in
// crc32_x86*.cpp (carry-less multiplication) and crc32_arm*.cpp (the AArch64 CRC32 instructions,
// and carry-less multiplication); everything here is plain C++ for any CPU.
#include "refresh/engine/crc32.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.h"
#include "refresh/engine/crc32_impl.h"

namespace vestral {
namespace {

// Entry i is i after eight steps of: shift right by one, XOR 0xEDB88320 when a 1 fell out.
constexpr std::uint32_t kCrc32Table[256] = {
    0x00000000, 0x77073096, 0xEE0E612C, 0x990951BA, 0x076DC419, 0x706AF48F, 0xE963A535, 0x9E6495A3,
    0x0EDB8832, 0x79DCB8A4, 0xE0D5E91E, 0x97D2D988, 0x09B64C2B, 0x7EB17CBD, 0xE7B82D07, 0x90BF1D91,
    0x1DB71064, 0x6AB020F2, 0xF3B97148, 0x84BE41DE, 0x1ADAD47D, 0x6DDDE4EB, 0xF4D4B551, 0x83D385C7,
    0x136C9856, 0x646BA8C0, 0xFD62F97A, 0x8A65C9EC, 0x14015C4F, 0x63066CD9, 0xFA0F3D63, 0x8D080DF5,
    0x3B6E20C8, 0x4C69105E, 0xD56041E4, 0xA2677172, 0x3C03E4D1, 0x4B04D447, 0xD20D85FD, 0xA50AB56B,
    0x35B5A8FA, 0x42B2986C, 0xDBBBC9D6, 0xACBCF940, 0x32D86CE3, 0x45DF5C75, 0xDCD60DCF, 0xABD13D59,
    0x26D930AC, 0x51DE003A, 0xC8D75180, 0xBFD06116, 0x21B4F4B5, 0x56B3C423, 0xCFBA9599, 0xB8BDA50F,
    0x2802B89E, 0x5F058808, 0xC60CD9B2, 0xB10BE924, 0x2F6F7C87, 0x58684C11, 0xC1611DAB, 0xB6662D3D,
    0x76DC4190, 0x01DB7106, 0x98D220BC, 0xEFD5102A, 0x71B18589, 0x06B6B51F, 0x9FBFE4A5, 0xE8B8D433,
    0x7807C9A2, 0x0F00F934, 0x9609A88E, 0xE10E9818, 0x7F6A0DBB, 0x086D3D2D, 0x91646C97, 0xE6635C01,
    0x6B6B51F4, 0x1C6C6162, 0x856530D8, 0xF262004E, 0x6C0695ED, 0x1B01A57B, 0x8208F4C1, 0xF50FC457,
    0x65B0D9C6, 0x12B7E950, 0x8BBEB8EA, 0xFCB9887C, 0x62DD1DDF, 0x15DA2D49, 0x8CD37CF3, 0xFBD44C65,
    0x4DB26158, 0x3AB551CE, 0xA3BC0074, 0xD4BB30E2, 0x4ADFA541, 0x3DD895D7, 0xA4D1C46D, 0xD3D6F4FB,
    0x4369E96A, 0x346ED9FC, 0xAD678846, 0xDA60B8D0, 0x44042D73, 0x33031DE5, 0xAA0A4C5F, 0xDD0D7CC9,
    0x5005713C, 0x270241AA, 0xBE0B1010, 0xC90C2086, 0x5768B525, 0x206F85B3, 0xB966D409, 0xCE61E49F,
    0x5EDEF90E, 0x29D9C998, 0xB0D09822, 0xC7D7A8B4, 0x59B33D17, 0x2EB40D81, 0xB7BD5C3B, 0xC0BA6CAD,
    0xEDB88320, 0x9ABFB3B6, 0x03B6E20C, 0x74B1D29A, 0xEAD54739, 0x9DD277AF, 0x04DB2615, 0x73DC1683,
    0xE3630B12, 0x94643B84, 0x0D6D6A3E, 0x7A6A5AA8, 0xE40ECF0B, 0x9309FF9D, 0x0A00AE27, 0x7D079EB1,
    0xF00F9344, 0x8708A3D2, 0x1E01F268, 0x6906C2FE, 0xF762575D, 0x806567CB, 0x196C3671, 0x6E6B06E7,
    0xFED41B76, 0x89D32BE0, 0x10DA7A5A, 0x67DD4ACC, 0xF9B9DF6F, 0x8EBEEFF9, 0x17B7BE43, 0x60B08ED5,
    0xD6D6A3E8, 0xA1D1937E, 0x38D8C2C4, 0x4FDFF252, 0xD1BB67F1, 0xA6BC5767, 0x3FB506DD, 0x48B2364B,
    0xD80D2BDA, 0xAF0A1B4C, 0x36034AF6, 0x41047A60, 0xDF60EFC3, 0xA867DF55, 0x316E8EEF, 0x4669BE79,
    0xCB61B38C, 0xBC66831A, 0x256FD2A0, 0x5268E236, 0xCC0C7795, 0xBB0B4703, 0x220216B9, 0x5505262F,
    0xC5BA3BBE, 0xB2BD0B28, 0x2BB45A92, 0x5CB36A04, 0xC2D7FFA7, 0xB5D0CF31, 0x2CD99E8B, 0x5BDEAE1D,
    0x9B64C2B0, 0xEC63F226, 0x756AA39C, 0x026D930A, 0x9C0906A9, 0xEB0E363F, 0x72076785, 0x05005713,
    0x95BF4A82, 0xE2B87A14, 0x7BB12BAE, 0x0CB61B38, 0x92D28E9B, 0xE5D5BE0D, 0x7CDCEFB7, 0x0BDBDF21,
    0x86D3D2D4, 0xF1D4E242, 0x68DDB3F8, 0x1FDA836E, 0x81BE16CD, 0xF6B9265B, 0x6FB077E1, 0x18B74777,
    0x88085AE6, 0xFF0F6A70, 0x66063BCA, 0x11010B5C, 0x8F659EFF, 0xF862AE69, 0x616BFFD3, 0x166CCF45,
    0xA00AE278, 0xD70DD2EE, 0x4E048354, 0x3903B3C2, 0xA7672661, 0xD06016F7, 0x4969474D, 0x3E6E77DB,
    0xAED16A4A, 0xD9D65ADC, 0x40DF0B66, 0x37D83BF0, 0xA9BCAE53, 0xDEBB9EC5, 0x47B2CF7F, 0x30B5FFE9,
    0xBDBDF21C, 0xCABAC28A, 0x53B39330, 0x24B4A3A6, 0xBAD03605, 0xCDD70693, 0x54DE5729, 0x23D967BF,
    0xB3667A2E, 0xC4614AB8, 0x5D681B02, 0x2A6F2B94, 0xB40BBE37, 0xC30C8EA1, 0x5A05DF1B, 0x2D02EF8D,
};
static_assert(kCrc32Table[0] == 0x00000000u);
static_assert(kCrc32Table[1] == 0x77073096u);
static_assert(kCrc32Table[128] == 0xEDB88320u);
static_assert(kCrc32Table[255] == 0x2D02EF8Du);

using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k, entry b: the running value after byte b (from a zero value) and then k zero bytes.
constexpr SliceTables MakeSliceTables() {
  SliceTables tables{};
  for (int b = 0; b < 256; ++b) tables[0][b] = kCrc32Table[b];
  for (int k = 1; k < 8; ++k) {
    for (int b = 0; b < 256; ++b) {
      const std::uint32_t previous = tables[k - 1][b];
      tables[k][b] = kCrc32Table[previous & 0xFFu] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr SliceTables kSliceTables = MakeSliceTables();
static_assert(kSliceTables[0][1] == 0x77073096u);
static_assert(kSliceTables[1][1] == 0x191B3141u);
static_assert(kSliceTables[4][128] == 0xB1E6B092u);
static_assert(kSliceTables[7][255] == 0x264B06E6u);

// Entry k: x^(8 * 2^k) mod P, the factor that carries a running value past 2^k zero bytes.
constexpr std::array<std::uint32_t, 64> MakeZeroBytePowers() {
  std::array<std::uint32_t, 64> powers{};
  powers[0] = crc32_internal::gf2::XPowMod(8);
  for (std::size_t k = 1; k < powers.size(); ++k) {
    powers[k] = crc32_internal::gf2::MultiplyMod(powers[k - 1], powers[k - 1]);
  }
  return powers;
}

constexpr std::array<std::uint32_t, 64> kZeroBytePowers = MakeZeroBytePowers();
static_assert(kZeroBytePowers[1] == crc32_internal::gf2::XPowMod(16));
static_assert(kZeroBytePowers[4] == crc32_internal::gf2::XPowMod(128));

bool Always() { return true; }

std::uint32_t ChooseAndUpdate(std::uint32_t crc, const unsigned char* bytes, std::size_t length);

// Starts at the chooser, which puts the chosen implementation in its place on the first call.
// Atomic because checksums may be computed in several threads: a race only makes two threads
// choose, and both choose the same.
std::atomic<crc32_internal::UpdateFunction> activeUpdate{ChooseAndUpdate};

std::uint32_t ChooseAndUpdate(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  const crc32_internal::UpdateFunction chosen =
      crc32_internal::ChooseImplementation(std::getenv("VESTRAL_CRC32_IMPL")).update;
  activeUpdate.store(chosen, std::memory_order_relaxed);
  return chosen(crc, bytes, length);
}

}  // namespace

namespace crc32_internal {

// constexpr, so the table is in place before any code runs, whatever the order of start-up.
constexpr Implementation kImplementations[] = {
    {"bytewise", UpdateBytewise, Always},
    {"slice", UpdateSlice8, Always},
#if VESTRAL_HAVE_CLMUL
    {"clmul", UpdateClmul,
     [] {
       const platform::CpuFeatures& cpu = platform::GetCpuFeatures();
       return cpu.pclmul && cpu.sse41;
     }},
    {"vpclmul", UpdateVpclmul,
     [] {
       const platform::CpuFeatures& cpu = platform::GetCpuFeatures();
       return cpu.pclmul && cpu.sse41 && cpu.avx2 && cpu.vpclmul;
     }},
#endif
#if VESTRAL_HAVE_ARM_CRC32
    {"armcrc", UpdateArmCrc, [] { return platform::GetCpuFeatures().armCrc32; }},
    {"pmull", UpdatePmull,
     [] {
       const platform::CpuFeatures& cpu = platform::GetCpuFeatures();
       return cpu.armPmull && cpu.armCrc32;
     }},
#endif
};
constexpr std::size_t kImplementationCount = sizeof(kImplementations) / sizeof(kImplementations[0]);

const Implementation& ChooseImplementation(const char* forced) {
  std::size_t start = kImplementationCount - 1;
  for (std::size_t i = 0; forced != nullptr && i < kImplementationCount; ++i) {
    if (std::strcmp(forced, kImplementations[i].name) == 0) start = i;
  }
  // The bytewise entry is always available, so the walk down ends there at the latest.
  std::size_t i = start;
  while (i > 0 && !kImplementations[i].available()) --i;
  return kImplementations[i];
}

std::uint32_t UpdateBytewise(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    crc = kCrc32Table[(crc ^ bytes[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

std::uint32_t UpdateSlice8(std::uint32_t crc, const unsigned char* bytes, std::size_t length) {
  const auto& t = kSliceTables;
  for (; length >= 8; length -= 8, bytes += 8) {
    // The first four bytes meet the running value; assembled byte by byte so the result does not
    // depend on the CPU's byte order.
    const std::uint32_t low = crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                     std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
    crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^
          t[4][low >> 24] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  return UpdateBytewise(crc, bytes, length);
}

}  // namespace crc32_internal

void Crc32Init(std::uint32_t& crc) { crc = 0xFFFFFFFFu; }

void Crc32Update(const void* buffer, std::uint32_t length, std::uint32_t& crc) {
  // Relaxed: the pointer is the only data shared, and every value it takes is a valid function.
  crc = activeUpdate.load(std::memory_order_relaxed)(crc, static_cast<const unsigned char*>(buffer),
                                                     length);
}

void Crc32Final(std::uint32_t& crc) { crc = ~crc; }

void Crc32Concat(std::uint32_t& crc, std::uint32_t piece, std::uint64_t length) {
  // The running value is a remainder mod P, and remainders add: the value after A and then B is
  // that of A carried past |B| zero bytes (times x^(8|B|)), plus that of B started from 0.
  std::uint32_t carried = crc;
  for (std::size_t k = 0; length != 0; ++k, length >>= 1) {
    if ((length & 1u) != 0) carried = crc32_internal::gf2::MultiplyMod(carried, kZeroBytePowers[k]);
  }
  crc = carried ^ piece;
}

}  // namespace vestral
