// The engine state package's layout, CRC and checks, apart from the
// handlers that fill and read it.
#include "handlers/state_package.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc.h"
#include "foundation/file_formats.h"
#include "protocol/wire.h"

namespace state_package_test {

// The CRC bit by bit, most significant bit first, as a reader of the
// format would write it without the engine's table.
uint32_t BitwiseCrc(const uint8_t* data, std::size_t n) {
  // new_poly takes a span of exactly eight writable bytes, so the seed is copied first and the
  // constant stays untouched.
  std::array<uint8_t, 8> seed{};
  std::memcpy(seed.data(), kStatePackageCrcSeed, seed.size());
  const uint32_t poly = new_poly(std::span<uint8_t, 8>(seed));
  // The polynomial has degree 31; the 32-bit register feeds back through
  // it raised by one degree.
  const uint32_t taps = poly << 1;
  uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each byte enters at the top of the register. In the eight steps below, a 1 shifted out of
    // bit 31 folds the polynomial back in, and a 0 only shifts.
    crc ^= uint32_t{data[i]} << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ taps : crc << 1;
  }
  return crc;
}

// Owns the bytes of the states, while Get() returns pointers into these strings, so a Parts must
// outlive the StateParts made from it. By default only the normalisation has content, four bytes
// of it.
struct Parts {
  std::string mnr = "NORM";
  std::string pitch;
  std::string silence;
  std::string trainer;
  StateParts Get() const {
    StateParts p;
    p.language = "en_US";
    p.normalisation = {mnr.data(), static_cast<int64_t>(mnr.size())};
    p.pitch = {pitch.data(), static_cast<int64_t>(pitch.size())};
    p.silence = {silence.data(), static_cast<int64_t>(silence.size())};
    p.trainer = {trainer.data(), static_cast<int64_t>(trainer.size())};
    return p;
  }
};

std::vector<uint8_t> Build(const Parts& parts) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(Build_State_Package(parts.Get(), &out));
  return out;
}

// Table slots are eight bytes wide. Slot 0 holds the magic and the table end, so entries count
// from 1: entry 2 has its name at byte 16.
std::string Name(const std::vector<uint8_t>& p, int i) {
  return std::string(reinterpret_cast<const char*>(p.data() + 8 * i), 3);
}
// The second half of a slot is the offset where the entry's data ends. An entry starts where the
// one before it ends, and the first starts at the table end.
uint32_t End(const std::vector<uint8_t>& p, int i) { return wire::LoadU32(p.data() + 8 * i + 4); }

TEST(StatePackage, OnlyTheTrainerStateBesidesTheTwoFixedEntries) {
  Parts parts;
  parts.trainer = std::string(20, 'f');
  std::vector<uint8_t> p = Build(parts);
  // The table takes 32 bytes, slot 0 and three entries of 8. Then come the language (8), the
  // normalisation (4), the trainer state (20) and the CRC (4), 68 in all, so the data ends at 40,
  // 44 and 64.
  const std::size_t length = 32 + 8 + 4 + 20 + 4;
  ASSERT_EQ(p.size(), length);
  EXPECT_EQ(State_Package_Size(parts.Get()), static_cast<int64_t>(length));
  EXPECT_EQ(State_Package_Entries(parts.Get()), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 4), "PKG1");
  EXPECT_EQ(wire::LoadU32(p.data() + 4), 32u);
  EXPECT_EQ(Name(p, 1), "loc");
  EXPECT_EQ(Name(p, 2), "mnr");
  EXPECT_EQ(Name(p, 3), "fma");
  EXPECT_EQ(p[8 + 3], 0);  // three letters and a NUL
  EXPECT_EQ(End(p, 1), 40u);
  EXPECT_EQ(End(p, 2), 44u);
  EXPECT_EQ(End(p, 3), length - 4);
  // The language NUL-padded to eight bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 32), 8),
            std::string("en_US\0\0\0", 8));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 44), 20), parts.trainer);
}

TEST(StatePackage, EmptyStatesAreLeftOutButTheNormalisationStays) {
  struct Case {
    const char* what;
    Parts parts;
    std::vector<std::string> names;
  };
  // Even without any normalisation bytes the "mnr" entry stays, with size 0. The table then ends
  // at 24, both entries end at 32, and the package has 36 bytes.
  Parts none;
  none.mnr.clear();
  Parts all;
  all.pitch = "P";
  all.silence = "SS";
  all.trainer = "TTT";
  Parts no_pitch = all;
  no_pitch.pitch.clear();
  const Case cases[] = {
      {"empty normalisation", none, {"loc", "mnr"}},
      {"everything", all, {"loc", "mnr", "pit", "sil", "fma"}},
      {"pitch of length 0", no_pitch, {"loc", "mnr", "sil", "fma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> p = Build(c.parts);
    const auto n = static_cast<uint32_t>(c.names.size());
    // One slot more than there are entries: five entries give a table end of 48.
    EXPECT_EQ(wire::LoadU32(p.data() + 4), 8 * (n + 1));
    for (uint32_t i = 1; i <= n; ++i) EXPECT_EQ(Name(p, static_cast<int>(i)), c.names[i - 1]);
    EXPECT_EQ(End(p, static_cast<int>(n)), p.size() - 4);
    StatePackageView view;
    ASSERT_EQ(Check_State_Package(p.data(), p.size(), &view), StatePackageCheck::kOk);
    EXPECT_EQ(view.count, static_cast<int>(n));
  }
}

TEST(StatePackage, CrcIsTheBitwiseCrcOfEverythingBeforeIt) {
  Parts parts;
  parts.pitch = "pitch state";
  parts.silence = std::string(300, '\x5a');
  std::vector<uint8_t> p = Build(parts);
  const uint32_t stored = wire::LoadU32(p.data() + p.size() - 4);
  // The CRC covers the magic and the table as well as the states, and leaves out only its own four
  // bytes. BitwiseCrc shares the seed and new_poly with the engine but not the loop, so a mistake
  // in the engine's loop would show here.
  EXPECT_EQ(stored, BitwiseCrc(p.data(), p.size() - 4));
  uint32_t crc = 0;
  ASSERT_TRUE(State_Package_Crc(p.data(), p.size() - 4, &crc));
  EXPECT_EQ(crc, stored);
  // The register starts at 0 and nothing is inverted: no bytes, no CRC.
  ASSERT_TRUE(State_Package_Crc(nullptr, 0, &crc));
  EXPECT_EQ(crc, 0u);
}

TEST(StatePackage, CheckGivesTheEntriesWhereTheyLie) {
  Parts parts;
  parts.pitch = "pp";
  parts.trainer = "tttt";
  std::vector<uint8_t> p = Build(parts);
  StatePackageView view;
  ASSERT_EQ(Check_State_Package(p.data(), p.size(), &view), StatePackageCheck::kOk);
  ASSERT_EQ(view.count, 4);
  const char* names[] = {"loc", "mnr", "pit", "fma"};
  const uint32_t sizes[] = {8, 4, 2, 4};
  // Four entries and slot 0 put the table end at 40. Adding the sizes gives the starts 40, 48, 52
  // and 54.
  uint32_t offset = 40;
  for (int i = 0; i < 4; ++i) {
    // Four bytes are compared, so the NUL after the three letters is checked too.
    EXPECT_EQ(std::memcmp(view.entries[i].name, names[i], 4), 0);
    EXPECT_EQ(view.entries[i].offset, offset);
    EXPECT_EQ(view.entries[i].size, sizes[i]);
    offset += sizes[i];
  }
}

TEST(StatePackage, EveryChangedByteAfterTheMagicIsRefused) {
  Parts parts;
  parts.silence = "silence";
  parts.trainer = "trainer";
  const std::vector<uint8_t> good = Build(parts);
  // Starts after the magic, because a change there makes the data count as plain and not as a
  // damaged package. The package has 70 bytes, so 66 positions are tried, each with its lowest and
  // its highest bit flipped.
  for (std::size_t at = 4; at < good.size(); ++at) {
    for (uint8_t flip : {0x01, 0x80}) {
      SCOPED_TRACE(std::to_string(at) + " ^ " + std::to_string(flip));
      std::vector<uint8_t> bad = good;
      bad[at] ^= flip;
      StatePackageView view;
      const StatePackageCheck check = Check_State_Package(bad.data(), bad.size(), &view);
      // Which refusal comes back depends on the byte: a changed table can fail its own checks,
      // while a changed state byte is left for the CRC to find. Only the two accepting answers are
      // ruled out.
      EXPECT_NE(check, StatePackageCheck::kOk);
      EXPECT_NE(check, StatePackageCheck::kPlain);
    }
  }
}

TEST(StatePackage, TablesThatDoNotFitAreRefusedBeforeTheCrc) {
  Parts parts;
  parts.pitch = "pitch";
  const std::vector<uint8_t> good = Build(parts);  // T 32, L 53
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    StatePackageCheck check;
  };
  // Takes the bytes by value, so good stays intact for the next case. The CRC is not computed
  // anew, which is how the cases show that the table is checked first: a CRC check ahead of it
  // would refuse them for another reason.
  auto with_u32 = [&](std::size_t at, uint32_t v, std::vector<uint8_t> b) {
    wire::StoreU32(b.data() + at, v);
    return b;
  };
  // A table end of 56 means six entries, one more than the five kinds a package can have. The data
  // is stretched to 64 bytes so that the table fits and only the number of entries is at fault.
  std::vector<uint8_t> six(good);
  six.resize(8 * 7 + 4 + 4);
  wire::StoreU32(six.data() + 4, 8 * 7);
  // Six bytes hold the whole magic but only two of the four bytes of the table end.
  std::vector<uint8_t> magic_only(good.begin(), good.begin() + 6);
  std::vector<uint8_t> longer(good);
  // The last entry still ends at 49, but with 54 bytes it would have to end at 50, four before the
  // end.
  longer.push_back(0);
  const Case cases[] = {
      {"table end not a multiple of 8", with_u32(4, 36, good), StatePackageCheck::kBadTable},
      {"table end 8: no entry", with_u32(4, 8, good), StatePackageCheck::kBadTable},
      {"table end past the data", with_u32(4, 0x8000, good), StatePackageCheck::kBadTable},
      {"table end far past the data", with_u32(4, 0xfffffff8u, good), StatePackageCheck::kBadTable},
      {"six entries", six, StatePackageCheck::kBadTable},
      {"magic and half a table end", magic_only, StatePackageCheck::kBadTable},
      {"one byte more", longer, StatePackageCheck::kBadLength},
      {"last end off by one", with_u32(8 * 3 + 4, 52, good), StatePackageCheck::kBadLength},
      {"entry ending before it starts", with_u32(8 * 2 + 4, 38, good),
       StatePackageCheck::kBadOrder},
      {"first entry ending before the table", with_u32(8 + 4, 20, good),
       StatePackageCheck::kBadOrder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StatePackageView view;
    EXPECT_EQ(Check_State_Package(c.bytes.data(), c.bytes.size(), &view), c.check);
    // A refused package must leave no entries in the view, so a caller that loops over count reads
    // nothing.
    EXPECT_EQ(view.count, 0);
  }
}

TEST(StatePackage, DataWithoutTheMagicIsNoPackage) {
  // Differs from the magic in the fourth byte only. The shorter inputs below, three bytes and none
  // at all, cannot hold the magic and count as plain too.
  const std::string data = "PKGX and some normalisation values";
  StatePackageView view;
  EXPECT_EQ(Check_State_Package(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &view),
            StatePackageCheck::kPlain);
  EXPECT_EQ(Check_State_Package(reinterpret_cast<const uint8_t*>("PKG"), 3, &view),
            StatePackageCheck::kPlain);
  EXPECT_EQ(Check_State_Package(nullptr, 0, &view), StatePackageCheck::kPlain);
}

}  // namespace state_package_test
