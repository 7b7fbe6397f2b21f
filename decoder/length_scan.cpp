#include "length_scan.h"

namespace sonvik_decoder {

LengthScan::LengthScan(std::shared_ptr<SongFile> file, std::function<void(off_t)> found)
    : m_reader(std::move(file)), m_thread([this, found = std::move(found)] {
          mpg123_handle* handle = newDecoder();
          if (handle == nullptr) return;
          if (m_reader.openOn(handle) && mpg123_scan(handle) == MPG123_OK) {
              const off_t length = mpg123_length(handle);
              if (length > 0) found(length);
          }
          mpg123_delete(handle);
      }) {}

LengthScan::~LengthScan() {
    m_reader.cancel();
    m_thread.join();
}

}  // namespace sonvik_decoder
