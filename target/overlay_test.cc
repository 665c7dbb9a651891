// The overlay against a plain model of it: a map of every byte written, per file.
#include "target/overlay.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

Overlay overlay;  // about 70 MiB, so static as in the program

// The model: the last byte written at each place of each file.
using Written = std::map<std::pair<int, off_t>, uint8_t>;

// What a read of length bytes from the position gives through the overlay, over a file that
// holds file_size bytes of the value 0xEE.
std::string read_through(int file, off_t position, size_t length, off_t file_size) {
  std::string bytes(length, '\0');
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  const off_t in_file = std::max<off_t>(0, std::min<off_t>(length, file_size - position));
  std::fill(data, data + in_file, 0xEE);
  const ssize_t count = overlay_read(overlay, file, position, data, length, in_file);
  EXPECT_GE(count, 0);
  bytes.resize(static_cast<size_t>(std::max<ssize_t>(count, 0)));
  return bytes;
}

// The same read by the model: the file's bytes, the written ones over them, and NUL bytes in a
// gap up to the last byte written past its end.
std::string read_model(const Written& written, int file, off_t position, size_t length,
                       off_t file_size) {
  off_t end = file_size;
  for (const auto& [place, byte] : written) {
    if (place.first == file) end = std::max(end, place.second + 1);
  }
  std::string bytes;
  for (off_t at = position; at < end && bytes.size() < length; ++at) {
    const auto found = written.find({file, at});
    bytes += found != written.end() ? static_cast<char>(found->second)
             : at < file_size       ? '\xEE'
                                    : '\0';
  }
  return bytes;
}

FileId id_of(uint64_t n) {
  return FileId{7, n};
}

TEST(Overlay, FilesAreKnownByWhoTheyAre) {
  overlay_clear(overlay);
  EXPECT_EQ(overlay_find_file(overlay, id_of(1)), -1);
  EXPECT_EQ(overlay_file(overlay, id_of(1)), 0);
  EXPECT_EQ(overlay_file(overlay, id_of(2)), 1);
  EXPECT_EQ(overlay_file(overlay, id_of(1)), 0);
  EXPECT_EQ(overlay_find_file(overlay, FileId{8, 1}), -1);
  for (int i = 2; i < kOverlayFiles; ++i) EXPECT_EQ(overlay_file(overlay, id_of(100 + i)), i);
  EXPECT_EQ(overlay_file(overlay, id_of(99)), -1);
  EXPECT_EQ(overlay_file(overlay, id_of(2)), 1);
}

// Writes of the kinds a dry run makes: most in rising order, as one command's, some anywhere
// over what is there, as a later command's, on three files, some past the file's end; reads
// anywhere, also across the end and past the last byte written; a save, more writes and a
// restore now and then.
TEST(Overlay, AgreesWithAMapOfTheBytesWritten) {
  std::mt19937 random(20261225);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    overlay_clear(overlay);
    Written written, saved;
    const off_t file_size = below(300);
    bool is_saved = false;
    off_t rising = 0;
    for (int step = 0; step < 300; ++step) {
      const int file = below(3);
      const int choice = below(20);
      if (choice < 12) {
        const off_t position = choice < 8 ? (rising += below(6)) : below(400);
        const int length = 1 + below(choice == 0 ? 200 : 12);
        std::string bytes;
        for (int i = 0; i < length; ++i) bytes += static_cast<char>(below(256));
        ASSERT_EQ(overlay_write(overlay, file, position,
                                reinterpret_cast<const uint8_t*>(bytes.data()), length),
                  OverlayLimit::none);
        for (int i = 0; i < length; ++i) {
          written[{file, position + i}] = static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
        }
      } else if (choice < 18) {
        const off_t position = below(450);
        const size_t length = static_cast<size_t>(below(120));
        ASSERT_EQ(read_through(file, position, length, file_size),
                  read_model(written, file, position, length, file_size))
            << "file " << file << ", " << length << " bytes from " << position;
      } else if (!is_saved) {
        overlay_save(overlay);
        saved = written;
        is_saved = true;
      } else {
        overlay_restore(overlay);
        written = saved;
        is_saved = false;
        rising = 0;
      }
    }
  }
}

// A write that finds no room keeps nothing; the overlay stays as it was.
TEST(Overlay, AWriteWithoutRoomKeepsNothing) {
  overlay_clear(overlay);
  const uint8_t byte = 0x41;
  // Every other byte, so that no write touches another: one run each.
  for (int i = 0; i < kOverlayRuns - 1; ++i) {
    ASSERT_EQ(overlay_write(overlay, 0, 2 * i, &byte, 1), OverlayLimit::none) << i;
  }
  EXPECT_EQ(overlay_write(overlay, 0, 1, &byte, 1), OverlayLimit::runs);
  EXPECT_EQ(read_through(0, 0, 3, 0), std::string("A\0A", 3));
  // The bytes run out as well: the last one still takes a write.
  overlay_clear(overlay);
  static uint8_t many[kOverlayBytes];
  ASSERT_EQ(overlay_write(overlay, 1, 0, many, kOverlayBytes - 1), OverlayLimit::none);
  EXPECT_EQ(overlay_write(overlay, 1, 0, many, 2), OverlayLimit::bytes);
  EXPECT_EQ(overlay_write(overlay, 1, 5, &byte, 1), OverlayLimit::none);
  EXPECT_EQ(read_through(1, 4, 3, 0), std::string("\0A\0", 3));
}

}  // namespace
