// The Huffman 1D streams that libtiff wrote through Pillow
// (huffman1d_fixtures.py), with the rows that Pillow reads back, for the
// decoder's tests and the tests through the exports.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <unistd.h>

#include "test_support.h"

namespace test {

struct FaxFixture {
  std::string name;
  int32_t width = 0, height = 0;
  Bytes stream;
  Bytes rows;  // top row first, (width + 7) / 8 bytes each, 1 for black
};

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Has tests/unit/huffman1d_fixtures.py write the fixtures (Pillow saving
// group 3 TIFF through libtiff) into a scratch directory, once.
inline const std::vector<FaxFixture>& FaxFixtures() {
  static const std::vector<FaxFixture> fixtures = [] {
    const char* tmp = std::getenv("PELORIN_TEST_TMP");
    const std::string dir = std::string(tmp ? tmp : "/tmp") + "/huffman-" +
                            std::to_string(::getpid());
    const std::string command = "/usr/bin/python3 '" PELORIN_UNIT_TEST_DIR
                                "/huffman1d_fixtures.py' '" + dir + "'";
    std::vector<FaxFixture> out;
    if (std::system(command.c_str()) != 0) return out;
    std::ifstream list(dir + "/list.txt");
    std::string name;
    while (std::getline(list, name)) {
      FaxFixture f;
      f.name = name;
      f.stream = ReadFile(dir + "/" + name + ".g3");
      const Bytes rows = ReadFile(dir + "/" + name + ".rows");
      if (rows.size() < 8) continue;
      f.width = static_cast<int32_t>(ReadU32(rows.data()));
      f.height = static_cast<int32_t>(ReadU32(rows.data() + 4));
      f.rows.assign(rows.begin() + 8, rows.end());
      out.push_back(f);
    }
    const std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) out.clear();
    return out;
  }();
  return fixtures;
}

// The fixture's rows laid out as the decoder lays out a bottom-up picture
// whose stream rows come top first: stream row i at stored row i.
inline Bytes Expected(const FaxFixture& f) {
  const auto stride = static_cast<size_t>(DibRowStride(f.width, 1));
  const auto bytes = static_cast<size_t>((f.width + 7) / 8);
  Bytes block(stride * static_cast<size_t>(f.height));
  for (size_t y = 0; y < static_cast<size_t>(f.height); ++y) {
    std::copy_n(f.rows.begin() + static_cast<ptrdiff_t>(y * bytes), bytes,
                block.begin() + static_cast<ptrdiff_t>(y * stride));
  }
  return block;
}

}  // namespace test
