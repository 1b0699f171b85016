// DecodeHuffman1d: the T.4 one-dimensional code into rows of one bit per
// pixel (bmp/huffman1d.h has the stream's rules).
//
// Codes are looked up in two tables of 512 entries per colour, both built at
// compile time from the code lists: a code that begins with a 1 in its first
// four bits is at most 9 bits long and found by the first 9 bits; every
// other one (up to 13 bits) by the 9 bits after its four leading zeros.
// Black runs are stored as byte fills; white runs are the block's zeros.
#include "bmp/huffman1d.h"

#include <cstring>

namespace {

struct Code {
  const char* bits;
  uint16_t run;
};

constexpr Code kWhiteCodes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},
    {"1011", 4},        {"1100", 5},        {"1110", 6},        {"1111", 7},
    {"10011", 8},       {"10100", 9},       {"00111", 10},      {"01000", 11},
    {"001000", 12},     {"000011", 13},     {"110100", 14},     {"110101", 15},
    {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},
    {"0101000", 24},    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},
    {"0011000", 28},    {"00000010", 29},   {"00000011", 30},   {"00011010", 31},
    {"00011011", 32},   {"00010010", 33},   {"00010011", 34},   {"00010100", 35},
    {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},
    {"00101101", 44},   {"00000100", 45},   {"00000101", 46},   {"00001010", 47},
    {"00001011", 48},   {"01010010", 49},   {"01010011", 50},   {"01010100", 51},
    {"01010101", 52},   {"00100100", 53},   {"00100101", 54},   {"01011000", 55},
    {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},
    {"11011", 64},      {"10010", 128},     {"010111", 192},    {"0110111", 256},
    {"00110110", 320},  {"00110111", 384},  {"01100100", 448},  {"01100101", 512},
    {"01101000", 576},  {"01100111", 640},  {"011001100", 704}, {"011001101", 768},
    {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},  {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},
    {"000001011011", 256},  {"000000110011", 320},  {"000000110100", 384},
    {"000000110101", 448},  {"0000001101100", 512}, {"0000001101101", 576},
    {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// The extended make-up codes, the same for both colours.
constexpr Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// An entry: the run in bits 0-11, the code's length in bits 12-15; a run
// of 64 and more is a make-up code. Zero is no code.
constexpr uint32_t kNoCode = 0;
constexpr uint32_t kWindowBits = 13;

struct CodeTables {
  uint16_t first[512];   // by the window's first 9 bits
  uint16_t zeros[512];   // window 0000xxxxxxxxx: by its last 9 bits
};

constexpr void AddCode(CodeTables& t, const Code& code) {
  uint32_t length = 0, value = 0;
  while (code.bits[length] != 0) {
    value = value << 1 | (code.bits[length] == '1' ? 1u : 0u);
    ++length;
  }
  const auto entry = static_cast<uint16_t>(code.run | length << 12);
  // The code's bits at the top of the 13-bit window, every tail after it.
  const uint32_t lowest = value << (kWindowBits - length);
  const uint32_t count = 1u << (kWindowBits - length);
  if (lowest >> 9 != 0) {
    for (uint32_t w = lowest; w < lowest + count; w += 16) t.first[w >> 4] = entry;
  } else {
    for (uint32_t w = lowest; w < lowest + count; ++w) t.zeros[w & 0x1FF] = entry;
  }
}

template <uint32_t N>
constexpr CodeTables MakeTables(const Code (&codes)[N]) {
  CodeTables t{};
  for (const Code& c : codes) AddCode(t, c);
  for (const Code& c : kExtendedCodes) AddCode(t, c);
  return t;
}

constexpr CodeTables kTables[2] = {MakeTables(kWhiteCodes), MakeTables(kBlackCodes)};

inline uint32_t Lookup(const CodeTables& t, uint32_t window) {
  return window >> 9 != 0 ? t.first[window >> 4] : t.zeros[window & 0x1FF];
}

// The bits from bit `pos` of this piece of the stream on, most significant
// first, at the top of a 64-bit word: 57 and more of them (bits past its end
// read as zero). Eight bytes at a time where the piece holds them.
inline uint64_t BitsFrom(ByteRange part, int64_t pos) {
  const auto at = static_cast<uint64_t>(pos) >> 3;
  uint64_t v = 0;
  if (at + 8 <= part.size) {
    std::memcpy(&v, part.data + at, 8);
    v = __builtin_bswap64(v);
  } else {
    for (uint32_t i = 0; i < 8; ++i) {
      if (at + i < part.size) v |= uint64_t{part.data[at + i]} << (56 - 8 * i);
    }
  }
  return v << (pos & 7);
}

// Sets the bits [first, last) of a row, pixel 0 in the top bit of byte 0.
inline void SetBits(uint8_t* row, int64_t first, int64_t last) {
  const int64_t a = first >> 3, b = (last - 1) >> 3;
  const auto head = static_cast<uint8_t>(0xFF >> (first & 7));
  const auto tail = static_cast<uint8_t>(0xFF << (7 - ((last - 1) & 7)));
  if (a == b) {
    row[a] |= head & tail;
    return;
  }
  row[a] |= head;
  if (b - a > 1) std::memset(row + a + 1, 0xFF, static_cast<uint32_t>(b - a - 1));
  row[b] |= tail;
}

// The same for a run of at most 24 bits whose first byte lies at least 4
// bytes before the block's end: one 4-byte OR, which leaves the bits beyond
// the run as they are.
inline void SetShortRun(uint8_t* row, int64_t first, int64_t n) {
  const auto shift = static_cast<uint32_t>(32 - (first & 7) - n);
  const auto mask = static_cast<uint32_t>(((uint64_t{1} << n) - 1) << shift);
  uint8_t* p = row + (first >> 3);
  uint32_t w;
  std::memcpy(&w, p, 4);
  w |= __builtin_bswap32(mask);
  std::memcpy(p, &w, 4);
}

// Where the decoder stands between two parts of a stream. Zero before the
// first part.
struct HuffmanDecoding {
  int64_t row;       // stream rows completed so far: the progress, up to the height
  int64_t column;    // pixels of the current row decoded
  int64_t pending;   // make-up codes read of the current run
  uint32_t bit;      // bits of the next piece's first byte already used (0..7)
  uint32_t black;    // 1 when the next run is black
  uint32_t fillZeros;  // zero bits seen at a row's start, at most 11 counted
  bool started;
  bool ended;
};

static_assert(sizeof(HuffmanDecoding) <= sizeof(StreamDecoding::cursor));

struct Rows {
  int64_t stride;
  int64_t height;
  int64_t width;
  bool topDown;
  uint32_t blockSize;
};

// The stored row of stream row `row` and how many of its pixels lie in the
// block (0 when none).
inline int64_t RowPixelsInBlock(const Rows& r, int64_t row, int64_t* offset) {
  *offset = (r.topDown ? r.height - 1 - row : row) * r.stride;
  if (*offset >= r.blockSize) return 0;
  const int64_t inBlock = (r.blockSize - *offset) * 8;
  return inBlock < r.width ? inBlock : r.width;
}

}  // namespace

namespace {

uint32_t DecodeHuffmanPart(ByteRange part, bool lastPart, uint8_t* block, uint32_t blockSize,
                           const BitmapState& state, HuffmanDecoding* decoding,
                           StreamDecoding* stored) {
  bool paused = false;
  HuffmanDecoding d = *decoding;
  const Rows r{DibRowStride(state.header.biWidth, state.header.biBitCount),
               state.header.biHeight, state.header.biWidth, state.topDown != 0,
               blockSize};
  if (!d.started) {
    d.started = true;
    // Nothing to decode without rows, or when a row's bits do not fit its
    // stride; positions stay within 2^62 bytes.
    d.ended = r.width <= 0 || r.height <= 0 || blockSize == 0 ||
              DibRowStride(state.header.biWidth, 1) > r.stride ||
              !RowsFitBlock(r.stride, r.height, blockSize);
  }
  if (d.ended || d.row >= r.height) {
    d.ended = true;
    *decoding = d;
    return part.size;
  }
  const int64_t bits = int64_t{part.size} * 8;
  int64_t pos = d.bit;
  // buffer holds the bits from pos on at its top, `held` of them.
  uint64_t buffer = BitsFrom(part, pos);
  int64_t held = 64 - (pos & 7);
  auto consume = [&](int64_t n) {
    pos += n;
    held -= n;
    buffer <<= n;
    if (held < kWindowBits) {
      buffer = BitsFrom(part, pos);
      held = 64 - (pos & 7);
    }
  };
  int64_t offset;
  int64_t limit = RowPixelsInBlock(r, d.row, &offset);
  // Runs whose first byte lies before this column are set with SetShortRun.
  int64_t shortLimit = 0;
  auto setLimits = [&] {
    limit = RowPixelsInBlock(r, d.row, &offset);
    const int64_t room = limit == 0 ? 0 : (int64_t{blockSize} - offset - 3) * 8;
    shortLimit = room < limit ? room : limit;
  };
  setLimits();
  bool ended = false;
  for (;;) {
    const int64_t left = bits - pos;
    if (!lastPart && left < kWindowBits) break;
    if (left <= 0) {
      ended = true;
      break;
    }
    const auto w = static_cast<uint32_t>(buffer >> (64 - kWindowBits));
    if (d.column == 0 && d.pending == 0 && d.black == 0 &&
        (d.fillZeros != 0 || w >> 2 == 0)) {
      // At a row's start, EOLs and the fill zeros before them.
      if (w == 0) {
        if (left < kWindowBits) {
          ended = true;
          break;
        }
        consume(kWindowBits);
        d.fillZeros = 11;
      } else {
        consume(__builtin_clz(w) - static_cast<int>(32 - kWindowBits) + 1);
        d.fillZeros = 0;
      }
      continue;
    }
    const uint32_t e = Lookup(kTables[d.black], w);
    const uint32_t length = e >> 12 & 15;
    if (e == kNoCode || length > left) {
      ended = true;
      break;
    }
    consume(length);
    const int64_t run = d.pending + (e & 0xFFF);
    if (d.column + run > r.width) {
      ended = true;
      break;
    }
    if ((e & 0xFFF) >= 64) {
      d.pending = run;
      continue;
    }
    if (d.black != 0 && run != 0) {
      if (run <= 24 && d.column + run <= limit && d.column < shortLimit) {
        SetShortRun(block + offset, d.column, run);
      } else if (d.column < limit) {
        SetBits(block + offset, d.column, d.column + run < limit ? d.column + run : limit);
      }
      const int64_t end = d.column + run < limit ? d.column + run : limit;
      if (d.column < end) {
        NoteStoredBytes(stored, static_cast<uint32_t>(offset + (d.column >> 3)),
                        static_cast<uint32_t>(offset + ((end + 7) >> 3)));
      }
    }
    d.column += run;
    d.pending = 0;
    d.black ^= 1;
    if (d.column == r.width) {
      d.column = 0;
      d.black = 0;
      if (++d.row == r.height) {
        ended = true;
        break;
      }
      setLimits();
      if (stored->pauseAtRow != 0 && d.row >= stored->pauseAtRow) {
        paused = true;
        break;
      }
    }
  }
  if (ended || (lastPart && !paused)) {
    d.ended = true;
    *decoding = d;
    return part.size;
  }
  d.bit = static_cast<uint32_t>(pos & 7);
  *decoding = d;
  return static_cast<uint32_t>(pos >> 3);
}

}  // namespace

uint32_t DecodeHuffman1dPart(ByteRange part, bool lastPart, uint8_t* block,
                             uint32_t blockSize, const BitmapState& state,
                             StreamDecoding* decoding) {
  HuffmanDecoding d{};
  if (decoding->started) std::memcpy(&d, decoding->cursor, sizeof d);
  const int64_t stride = DibRowStride(state.header.biWidth, state.header.biBitCount);
  if (!decoding->started && stride > 0 && stride <= UINT32_MAX) {
    decoding->rowBytes = static_cast<uint32_t>(stride);
  }
  const uint32_t used = DecodeHuffmanPart(part, lastPart, block, blockSize, state, &d, decoding);
  std::memcpy(decoding->cursor, &d, sizeof d);
  decoding->started = true;
  decoding->ended = d.ended;
  const int64_t height = state.header.biHeight;
  decoding->rowsDone = static_cast<uint32_t>(d.row < height ? d.row : (height > 0 ? height : 0));
  return used;
}

void DecodeHuffman1d(ByteRange stream, uint8_t* block, uint32_t blockSize,
                     const BitmapState& state) {
  StreamDecoding decoding{};
  DecodeHuffman1dPart(stream, true, block, blockSize, state, &decoding);
}
