/*
 * Shared set-up for the fuzz targets: the first three input bytes steer a run and the rest becomes
 * a temporary database file that a RecoverySession scans. SplitInput fills the observer's mode,
 * page-size and encoding bytes; ChooseDatabaseFile then keeps detection when the mode is divisible
 * by 3, else forces a manual format choice from those bytes; Scan starts the session and waits for
 * its worker.
 */
#include "fuzz/fuzz_common.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/detect.h"
#include "parsers/parser_factory.h"

namespace veltrane::fuzz {

bool FuzzObserver::ChooseDatabaseFile(FileSelection& selection) {
  const FileDescription d = DescribeFile(path_, selection, *this);
  if (!d.pathAccepted) return false;
  // Mode modulo 3: 1 forces SQLite 3, 2 forces SQLite 2.
  if (mode % 3 != 0) {
    ManualChoice choice;
    choice.formatVersion = mode % 3 == 1 ? FormatVersion::Sqlite3 : FormatVersion::Sqlite2;
    // The low three bits pick 512 to 65536, e.g. 3 gives 4096.
    choice.pageSize = uint64_t{512} << (pageSizeByte % 8);
    choice.utf16 = (encodingByte & 1) != 0;
    choice.headerOffset = 0;
    ApplyManualChoice(choice, selection, d.fileSize);
  }
  return true;
}

InputFile::InputFile(const uint8_t* data, size_t size) {
  // Process id plus counter keeps the folders of runs in one process and across processes apart.
  static std::atomic<unsigned> counter{0};
  folder_ = (std::filesystem::temp_directory_path() /
             ("veltrane-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)))
                .string();
  std::filesystem::create_directories(folder_);
  path_ = folder_ + "/input.db";
  std::ofstream out(path_, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

InputFile::~InputFile() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder_, ec);
}

bool SplitInput(const uint8_t* data, size_t size, FuzzObserver& observer, const uint8_t*& file, size_t& fileSize) {
  // Under 3 bytes there are no settings, and the input is skipped.
  if (size < 3) return false;
  observer.mode = data[0];
  observer.pageSizeByte = data[1];
  observer.encodingByte = data[2];
  file = data + 3;
  fileSize = size - 3;
  return true;
}

std::unique_ptr<RecoverySession> Scan(FuzzObserver& observer) {
  auto session = std::make_unique<RecoverySession>(observer, MakeParser);
  // Some inputs scan with --deleted (bit 0x40 of the mode byte, whose value
  // modulo 3 chooses the format): the carve reads every free byte.
  session->options.carveDeleted = (observer.mode & 0x40) != 0;
  session->OpenFile();
  session->WaitForWorker();
  return session;
}

}  // namespace veltrane::fuzz
