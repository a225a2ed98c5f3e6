// Loading a full 128 KiB HEX file: 8,192 data records of 16 bytes with CR LF
// line ends and a segment record at 64 KiB, as avr-objcopy writes them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "image/hex_loader.h"
#include "image/hex_record.h"
#include "seams/line_view.h"

namespace {

using pelorin::image::ByteToHexPair;

std::string Record(std::uint8_t count, std::uint16_t address, std::uint8_t type,
                   const std::uint8_t* data) {
  std::string line = ":";
  unsigned sum = 0;
  const auto put = [&](std::uint8_t b) {
    sum += b;
    line += ByteToHexPair(b);
  };
  put(count);
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address));
  put(type);
  for (int i = 0; i < count; ++i) put(data[i]);
  line += ByteToHexPair(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
  return line + "\r\n";
}

const std::string& FullFile() {
  static const std::string text = [] {
    std::string out;
    std::uint32_t seed = 12345;
    for (std::uint32_t address = 0; address < pelorin::image::kFlashImageSize; address += 16) {
      if (address == 0x10000) {
        const std::uint8_t segment[] = {0x10, 0x00};
        out += Record(2, 0, pelorin::image::kSegmentAddressRecord, segment);
      }
      std::uint8_t data[16];
      for (std::uint8_t& b : data) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 16);
      }
      out += Record(16, static_cast<std::uint16_t>(address), pelorin::image::kDataRecord, data);
    }
    return out + ":00000001FF\r\n";
  }();
  return text;
}

void BM_LoadHexTextFull128KiB(benchmark::State& state) {
  const std::string& text = FullFile();
  for (auto _ : state) {
    pelorin::seams::VectorLineView listing;
    auto outcome = pelorin::image::LoadHexText(text, "full.hex", listing);
    benchmark::DoNotOptimize(outcome);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LoadHexTextFull128KiB)->Unit(benchmark::kMillisecond);

void BM_ReadHexFileFull128KiB(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "pelorin-bench-full.hex";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(FullFile().data(), 1, FullFile().size(), file);
    std::fclose(file);
  }
  for (auto _ : state) {
    pelorin::seams::VectorLineView listing;
    auto outcome = pelorin::image::ReadHexFile(path.string(), listing);
    if (outcome != pelorin::image::LoadOutcome::kRead) state.SkipWithError("file not read");
    benchmark::DoNotOptimize(outcome);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadHexFileFull128KiB)->Unit(benchmark::kMillisecond);

}  // namespace
