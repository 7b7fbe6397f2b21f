#include "length_scan.h"

namespace sonvik_decoder {

LengthScan::LengthScan(std::shared_ptr<SongFile> file, std::function<void(off_t, Timeline)> found)
    : m_reader(std::move(file)), m_thread([this, found = std::move(found)] {
          mpg123_handle* handle = newDecoder();
          if (handle == nullptr) return;
          if (m_reader.openOn(handle)) {
              Timeline timeline;
              int result = MPG123_OK;
              while ((result = mpg123_framebyframe_next(handle)) == MPG123_OK || result == MPG123_NEW_FORMAT) {
                  mpg123_frameinfo info {};
                  const int samplesPerFrame = mpg123_spf(handle);
                  if (mpg123_info(handle, &info) == MPG123_OK && info.rate > 0 && samplesPerFrame > 0)
                      timeline.addFrame(info.rate, samplesPerFrame);
              }
              // A cancelled read ends the walk early; only a walk to the end knows the length.
              const off_t length = mpg123_length(handle);
              if (result == MPG123_DONE && length > 0) found(length, std::move(timeline));
          }
          mpg123_delete(handle);
      }) {}

LengthScan::~LengthScan() {
    m_reader.cancel();
    m_thread.join();
}

}  // namespace sonvik_decoder
