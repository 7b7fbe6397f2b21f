#include "length_scan.h"

#include <algorithm>

namespace sonvik_decoder {

LengthScan::LengthScan(std::shared_ptr<SongFile> file, std::function<void(std::optional<Result>)> found)
    : m_reader(std::move(file)), m_thread([this, found = std::move(found)] {
          std::optional<Result> result;  // nothing: the walk failed
          mpg123_handle* handle = newDecoder();
          if (handle != nullptr && m_reader.openOn(handle)) {
              Result walked;
              int firstBitRate = -1;
              int step = MPG123_OK;
              while ((step = mpg123_framebyframe_next(handle)) == MPG123_OK || step == MPG123_NEW_FORMAT) {
                  mpg123_frameinfo info {};
                  const int samplesPerFrame = mpg123_spf(handle);
                  if (mpg123_info(handle, &info) != MPG123_OK || info.rate <= 0 || samplesPerFrame <= 0) continue;
                  walked.timeline.addFrame(info.rate, samplesPerFrame);
                  if (firstBitRate < 0) firstBitRate = info.bitrate;
                  walked.bitRateVaries = walked.bitRateVaries || info.bitrate != firstBitRate;
              }
              // Only a walk to the end of the audio knows the length. Where it stops before
              // the end of the file (damaged data past what libmpg123 may skip, the zeros
              // after the last frame of a download preallocated at its full size), playback
              // stops too: the player's decoder is made the same way and reads the same
              // bytes. A read that failed or was cancelled says nothing.
              walked.length = mpg123_length(handle);
              if (step != MPG123_DONE && walked.timeline.frames() > 0 && !m_reader.cancelled() && !m_reader.readFailed()) {
                  // A header's count stands where those frames hold it, else the frames'
                  // (a song that changes format is timed by its frames in any case).
                  const off_t framed = walked.timeline.frames() * mpg123_spf(handle);
                  walked.length = walked.length > 0 ? std::min(walked.length, framed) : framed;
                  step = MPG123_DONE;
              }
              if (step == MPG123_DONE && walked.length > 0) result = std::move(walked);
          }
          if (handle != nullptr) mpg123_delete(handle);
          // A cancelled read ends the walk early, and nobody waits for it then.
          if (result || !m_reader.cancelled()) found(std::move(result));
      }) {}

LengthScan::~LengthScan() {
    // Cancel must come first: join alone would wait out the rest of the walk.
    m_reader.cancel();
    m_thread.join();
}

}  // namespace sonvik_decoder
