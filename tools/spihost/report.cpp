// What the calls gave, in words and as JSON: results, records, texts and
// blocks, and whether the modes agree.
#include "tools/spihost/host.h"
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace spihost {

// Turns the results of the plug-in calls into two parallel reports: the Say functions print lines
// in words, and the Json functions append members to a string that the caller sends out. Both draw
// on the same helpers for result words, signed header fields and the verdict on the DIB form, so
// the two outputs describe a picture alike. CompareModes checks the file-mode results against the
// memory-mode ones and names the first difference, and WriteBmpFile saves a decoded picture from
// its two blocks. A result other than 0 ends the details early, because the records and blocks are
// described only for a success.
const char* ResultText(int32_t code) {
  switch (code) {
    case kHostSuccess: return "success";
    case kHostCancelled: return "cancelled by the callback";
    case kHostNotSupported: return "not a supported bitmap";
    case kHostNoMemory: return "out of memory";
    case kHostFileReadError: return "file read error";
    case kHostInternalError: return "internal error";
    case kHostNotProvided: return "not provided";
    default: return nullptr;
  }
}

std::string ResultWords(int32_t code) {
  // A null from ResultText marks a code outside its table; the number is then kept in the words,
  // so 99 reads "unknown code 99".
  const char* text = ResultText(code);
  if (text != nullptr) return text;
  return "unknown code " + std::to_string(code);
}

// ---------------- Reporting

void SayInfo(const char* mode, const InfoResult& r) {
  Say("  GetPictureInfo (%s): %d %s\n", mode, r.result,
      ResultWords(r.result).c_str());
  if (r.result != 0) return;
  const PictureInfo& p = r.record;
  Say("    left %d, top %d, width %d, height %d, density %u x %u dpi, %d bits "
      "per pixel\n",
      p.left, p.top, p.width, p.height, p.x_density, p.y_density,
      p.colorDepth);
  if (!PaddingZero(p)) {
    Say("    the padding after colorDepth is not zero: %s\n",
        Hex(Padding(p)).c_str());
  }
  if (r.hasText) {
    Say("    text (%u-byte block): \"%s\"\n", static_cast<unsigned>(r.textBlock),
        OneLine(Cp932ToUtf8(r.text)).c_str());
  } else {
    Say("    no text\n");
  }
}

void JsonInfo(std::string& j, const char* mode, const InfoResult& r) {
  // JsonKey puts a comma before the key unless the string ends in '{', so the same call works for
  // the first mode and for a second one after it.
  JsonKey(j, mode);
  j += "{";
  JsonInt(j, "result", r.result);
  JsonText(j, "result_text", ResultWords(r.result));
  if (r.result == 0) {
    const PictureInfo& p = r.record;
    JsonInt(j, "left", p.left);
    JsonInt(j, "top", p.top);
    JsonInt(j, "width", p.width);
    JsonInt(j, "height", p.height);
    JsonInt(j, "x_density", p.x_density);
    JsonInt(j, "y_density", p.y_density);
    JsonInt(j, "bits", p.colorDepth);
    // The padding members exist only in the JSON of a 64-bit host, so a reader of the output must
    // treat them as optional.
    if (kHostBits == 64) {
      JsonText(j, "padding_hex", Hex(Padding(p)));
      JsonBool(j, "padding_zero", PaddingZero(p));
    }
    if (r.hasText) {
      JsonText(j, "text", Cp932ToUtf8(r.text));
      // The hex shows the bytes as the plug-in gave them, before the conversion from code page
      // 932, so a text that converts badly can still be examined.
      JsonText(j, "text_hex", Hex(r.text));
      JsonInt(j, "text_block", static_cast<int64_t>(r.textBlock));
    } else {
      // An explicit null tells "no text" apart from a text of length zero, which would appear as
      // "".
      JsonNull(j, "text");
    }
  }
  j += "}";
}

constexpr const char* kHeaderFields[] = {
    "biSize", "biWidth", "biHeight", "biPlanes", "biBitCount", "biCompression",
    "biSizeImage", "biXPelsPerMeter", "biYPelsPerMeter", "biClrUsed",
    "biClrImportant"};
// Byte offsets into the header, in step with kHeaderFields: entry k of one belongs to entry k of
// the other, so a change to either array needs the same change in both.
constexpr size_t kHeaderOffsets[] = {0, 4, 8, 12, 14, 16, 20, 24, 28, 32, 36};

// Takes an index into the two arrays above, not a byte offset: k = 2 reads biHeight at offset 8.
// The 64-bit return type holds signed and unsigned fields alike.
int64_t HeaderField(const std::vector<uint8_t>& info, size_t k) {
  const size_t at = kHeaderOffsets[k];
  // biPlanes and biBitCount are the two 16-bit fields; a 32-bit read at 12 would mix both into one
  // number.
  if (at == 12 || at == 14) return U16(info, at);
  const uint32_t v = U32(info, at);
  // Width, height and the resolutions are signed.
  if (at == 4 || at == 8 || at == 24 || at == 28) return static_cast<int32_t>(v);
  // The rest stay unsigned, so a biSizeImage of 0x80000000 reports as 2147483648, whereas the same
  // bits in biHeight give -2147483648.
  return v;
}

// Hosts agree on only a few DIB forms that every viewer must show: 24-bit
// BI_RGB, and 1-, 4- and 8-bit BI_RGB with a colour table. Every other form
// (16- and 32-bit pixels, other compressions) is one that a viewer may show
// or not. FormVerdict says which the handed-over block is, and why.
struct FormVerdict {
  bool everyViewer;
  // Filled in for either verdict: the form's name when it is accepted, the reason when it is not.
  std::string words;
};

FormVerdict FormOf(const std::vector<uint8_t>& info) {
  // The size test comes first, so a block shorter than 40 bytes is turned away before any field is
  // read. A biSize above 40 passes, and the colour table is then looked for after that longer
  // header.
  if (info.size() < 40 || U32(info, 0) < 40) return {false, "no 40-byte header"};
  const uint32_t bits = U16(info, 14);
  const uint32_t compression = U32(info, 16);
  if (U16(info, 12) != 1) return {false, std::to_string(U16(info, 12)) + " planes"};
  if (compression != 0) {
    return {false, "compression " + std::to_string(compression) + ", not BI_RGB"};
  }
  // 24-bit pixels carry their own colours, so this form is accepted before any look at the colour
  // table.
  if (bits == 24) return {true, "24-bit BI_RGB"};
  if (bits != 1 && bits != 4 && bits != 8) {
    return {false, std::to_string(bits) + "-bit pixels"};
  }
  // biClrUsed 0 stands for the full table of the depth.
  const uint32_t clrUsed = U32(info, 32);
  // 64 bits keep entries * 4 from wrapping: a biClrUsed of 0x40000000 would come to 0 in 32 bits
  // and pass as a table that fits. With biClrUsed 0, 8-bit pixels need 256 entries and 1-bit
  // pixels need 2.
  const uint64_t entries = clrUsed != 0 ? clrUsed : uint64_t{1} << bits;
  const std::string depth = std::to_string(bits) + "-bit";
  // For an 8-bit block of 1068 bytes with a 40-byte header, 1028 bytes remain and 256 entries need
  // 1024, so it passes. When biSize exceeds the block, the unsigned subtraction wraps and its
  // outcome means nothing; the second test then rejects the block whatever the first one gave.
  if (info.size() - U32(info, 0) < entries * 4 || U32(info, 0) > info.size()) {
    return {false, depth + " without the " + std::to_string(entries) +
                       " colour entries its header promises"};
  }
  return {true, depth + " with " + std::to_string(entries) + " colour entries"};
}

void SayPicture(const char* mode, const PictureResult& r) {
  std::string calls;
  const Progress& p = r.progress;
  if (!g_options.callback) {
    calls = "no callback";
  } else if (p.calls == 0) {
    calls = "callback not called";
  } else {
    calls = "callback called " + std::to_string(p.calls) + " times (first " +
            std::to_string(p.firstNum) + "/" + std::to_string(p.firstDenom) +
            ", last " + std::to_string(p.lastNum) + "/" +
            std::to_string(p.lastDenom) + ")";
  }
  // The callback should receive kHostValue back unchanged. The first wrong value is shown with the
  // number of calls that had one.
  if (p.wrongData > 0) {
    calls += "; its value arrived as " + HexValue(p.firstWrongData) +
             ", not " + HexValue(kHostValue) + ", in " +
             std::to_string(p.wrongData) + " calls";
  }
  Say("  GetPicture (%s): %d %s; %s\n", mode, r.result,
      ResultWords(r.result).c_str(), calls.c_str());
  if (r.result != 0) return;
  const uint32_t clrUsed = U32(r.info, 32);
  // The expected size is 40 bytes of header, 4 bytes per colour and 4 closing bytes: 256 colours
  // give 44 + 1024 = 1068. It is printed beside the real size for comparison and is not enforced.
  Say("    BITMAPINFO block %u bytes (44 + 4 x biClrUsed = %llu), pixel block "
      "%u bytes, crc32 %08x%s\n",
      static_cast<unsigned>(r.info.size()),
      44ull + 4ull * clrUsed, static_cast<unsigned>(r.pixels.size()),
      static_cast<unsigned>(Crc32(r.pixels)),
      r.blocksOk ? "" : "; a block did not lock or free");
  Say("    biWidth %d, biHeight %d, biBitCount %u, biCompression %u, "
      "biSizeImage %u, biClrUsed %u, resolution %d x %d pels per metre\n",
      static_cast<int>(HeaderField(r.info, 1)),
      static_cast<int>(HeaderField(r.info, 2)), U16(r.info, 14),
      static_cast<unsigned>(U32(r.info, 16)),
      static_cast<unsigned>(U32(r.info, 20)), static_cast<unsigned>(clrUsed),
      static_cast<int>(HeaderField(r.info, 7)),
      static_cast<int>(HeaderField(r.info, 8)));
  const FormVerdict form = FormOf(r.info);
  Say("    form: %s, %s\n", form.words.c_str(),
      form.everyViewer ? "which every viewer shows"
                       : "not one of the forms that every viewer must show");
}

void JsonPicture(std::string& j, const char* mode, const PictureResult& r) {
  JsonKey(j, mode);
  j += "{";
  JsonInt(j, "result", r.result);
  JsonText(j, "result_text", ResultWords(r.result));
  const Progress& p = r.progress;
  JsonInt(j, "calls", p.calls);
  // Without a call there is no first or last step to show, so these members are left out and
  // "calls" alone says 0.
  if (p.calls > 0) {
    JsonKey(j, "first");
    j += "[" + std::to_string(p.firstNum) + "," + std::to_string(p.firstDenom) + "]";
    JsonKey(j, "last");
    j += "[" + std::to_string(p.lastNum) + "," + std::to_string(p.lastDenom) + "]";
    JsonBool(j, "data_ok", p.wrongData == 0);
    if (p.wrongData > 0) JsonText(j, "data_seen", HexValue(p.firstWrongData));
  }
  if (r.result == 0) {
    JsonInt(j, "info_block", static_cast<int64_t>(r.info.size()));
    JsonInt(j, "pixel_block", static_cast<int64_t>(r.pixels.size()));
    JsonBool(j, "blocks_ok", r.blocksOk);
    // This is the checksum that SayPicture prints in hexadecimal; here it is a decimal number,
    // since JSON has no hexadecimal form.
    JsonInt(j, "pixels_crc32", Crc32(r.pixels));
    JsonKey(j, "header");
    j += "{";
    for (size_t k = 0; k < sizeof kHeaderFields / sizeof kHeaderFields[0]; ++k) {
      JsonInt(j, kHeaderFields[k], HeaderField(r.info, k));
    }
    j += "}";
    // The block ends in 4 bytes after the colour table that should be zero.
    JsonText(j, "info_end_hex",
             r.info.size() >= 4
                 ? Hex(std::string(r.info.end() - 4, r.info.end()))
                 : std::string());
    const FormVerdict form = FormOf(r.info);
    JsonBool(j, "every_viewer_form", form.everyViewer);
    JsonText(j, "form", form.words);
  }
  j += "}";
}

// Where the two modes' results first differ, or empty when they agree.
std::string CompareModes(const InfoResult& fi, const InfoResult& mi,
                         const PictureResult& fp, const PictureResult& mp) {
  if (fi.result != mi.result) return "GetPictureInfo results";
  // The comparison covers the bytes ahead of hInfo. The handle itself belongs to one call and may
  // differ between equal results, so the text behind it is compared by content below.
  if (std::memcmp(&fi.record, &mi.record, offsetof(PictureInfo, hInfo)) != 0) {
    return "picture-information records";
  }
  if (fi.hasText != mi.hasText || fi.text != mi.text) return "picture texts";
  if (fp.result != mp.result) return "GetPicture results";
  if (fp.info != mp.info) return "BITMAPINFO blocks";
  // Equal sizes must be settled before the loop, which uses one index for both blocks.
  if (fp.pixels.size() != mp.pixels.size()) return "pixel block sizes";
  for (size_t k = 0; k < fp.pixels.size(); ++k) {
    if (fp.pixels[k] != mp.pixels[k]) {
      char where[96];
      std::snprintf(where, sizeof where,
                    "pixel blocks at byte %u (file 0x%02x, memory 0x%02x)",
                    static_cast<unsigned>(k), fp.pixels[k], mp.pixels[k]);
      return where;
    }
  }
  return std::string();
}

// GetPluginInfoW's string k, in UTF-8; *agrees when it is the code-page-932
// string of GetPluginInfo read as UTF-16.
std::string PluginStringW(const Plugin& plugin, int32_t k,
                          const std::string& ansi, bool* agrees) {
  wchar_t buf[256];
  // A call that writes nothing then yields an empty string rather than leftover stack contents.
  std::wmemset(buf, 0, 256);
  // Set before the call, because ReportCrash prints this name if the plug-in faults inside it.
  g_currentCall = "GetPluginInfoW(" + std::to_string(k) + ")";
  // Agreement also depends on this return value, which must be the length in UTF-16 units: a
  // five-letter string has to answer 5, not its 10 bytes.
  const int32_t result = plugin.GetPluginInfoW(k, buf, 256);
  const std::wstring text(buf, wcsnlen(buf, 256));
  const std::wstring want = ToWide(932, 0, ansi.data(), ansi.size());
  *agrees = text == want && result == static_cast<int32_t>(text.size());
  return WideToUtf8(text);
}

void ReportPluginStrings(const Plugin& plugin) {
  Say("plug-in %s\n", Utf8(g_options.plugin).c_str());
  std::string j = "{";
  JsonText(j, "plugin", Utf8(g_options.plugin));
  JsonKey(j, "strings");
  j += "[";
  // Stays true only while each wide string agrees; it reaches the JSON only when GetPluginInfoW is
  // exported.
  bool wideAgree = true;
  for (int32_t k = 0; k <= 3; ++k) {
    char buf[256];
    std::memset(buf, 0, sizeof buf);
    g_currentCall = "GetPluginInfo(" + std::to_string(k) + ")";
    const int32_t result = plugin.GetPluginInfo(k, buf, sizeof buf);
    // The length search stops at the end of the buffer, so a string that fills all 256 bytes
    // without a terminator is still read within bounds.
    const std::string text(buf, strnlen(buf, sizeof buf));
    Say("  GetPluginInfo(%d) = %d: \"%s\"\n", k, result,
        OneLine(Cp932ToUtf8(text)).c_str());
    // Array elements get their comma here, since JsonKey separates only the members of an object.
    if (k > 0) j += ",";
    j += "{";
    JsonInt(j, "result", result);
    JsonText(j, "text", Cp932ToUtf8(text));
    JsonText(j, "hex", Hex(text));
    if (plugin.GetPluginInfoW != nullptr) {
      bool agrees = false;
      const std::string wide = PluginStringW(plugin, k, text, &agrees);
      if (!agrees) {
        Say("  GetPluginInfoW(%d) differs: \"%s\"\n", k, OneLine(wide).c_str());
      }
      JsonText(j, "text_w", wide);
      wideAgree = wideAgree && agrees;
    }
    j += "}";
  }
  j += "]";
  JsonBool(j, "preview_exported", plugin.GetPreview != nullptr);
  JsonBool(j, "dialogs_exported", plugin.ConfigurationDlg != nullptr);
  JsonInt(j, "host_bits", kHostBits);
  JsonBool(j, "unicode_exported", plugin.hasUnicode);
  JsonBool(j, "unicode", plugin.unicode);
  if (plugin.GetPluginInfoW != nullptr) JsonBool(j, "strings_w_agree", wideAgree);
  j += "}";
  // Says which exports are in use. A 32-bit host whose module has no Unicode exports prints
  // nothing, as the ANSI ones are the ordinary case there.
  if (plugin.unicode) {
    Say("  using the Unicode exports (GetPictureInfoW, GetPictureW, "
        "IsSupportedW) with UTF-16 file names\n");
  } else if (plugin.hasUnicode) {
    Say("  using the ANSI exports (--ansi), though the Unicode ones are there\n");
  } else if (kHostBits == 64) {
    Say("  no Unicode exports: using the ANSI ones\n");
  }
  EmitJson(j);
}

// ---------------- Writing the picture out

// BITMAPFILEHEADER, then the 40-byte header and the colour table of the
// BITMAPINFO block (biClrUsed entries, as far as the block holds them), then
// the pixel block as it is.
bool WriteBmpFile(const std::wstring& path, const PictureResult& r) {
  if (r.info.size() < 40) return false;
  const uint64_t tableBytes = uint64_t{U32(r.info, 32)} * 4;
  // The table is cut to what follows the 40-byte header. A 1068-byte block with 256 colours gives
  // 1024 of the 1028 bytes there, which leaves the 4 closing bytes out of the file.
  const size_t table = static_cast<size_t>(
      tableBytes < r.info.size() - 40 ? tableBytes : r.info.size() - 40);
  // The pixels start after both headers and the table: 14 + 40 + 1024 = 1078 for 256 colours.
  const uint64_t offBits = 14 + 40 + uint64_t{table};
  const uint64_t fileSize = offBits + r.pixels.size();
  // The file header stores the size in 32 bits, so a larger picture is refused before a file is
  // created.
  if (fileSize > 0xFFFFFFFFu) return false;
  uint8_t fileHeader[14] = {'B', 'M'};
  // Both numbers are stored low byte first: 1078 is 0x436 and becomes 36 04 00 00. Bytes 6 to 9
  // keep the zeros of the initializer.
  for (int k = 0; k < 4; ++k) {
    fileHeader[2 + k] = static_cast<uint8_t>(fileSize >> (8 * k));
    fileHeader[10 + k] = static_cast<uint8_t>(offBits >> (8 * k));
  }
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(fileHeader, 1, 14, f) == 14 &&
            std::fwrite(r.info.data(), 1, 40 + table, f) == 40 + table &&
            std::fwrite(r.pixels.data(), 1, r.pixels.size(), f) == r.pixels.size();
  // The file is closed even after a failed write, because fclose stands first in the expression.
  // Its result counts too, since buffered data may reach the disk only then.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace spihost
