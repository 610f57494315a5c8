/*
 * Pads short PCM blocks with zeros before handing them to the spectrum library's ComputeFFT. The
 * export is looked up once per object, and the object holds a library reference until it is
 * destroyed.
 */
#include "client/media/FTTShow.h"

#include <algorithm>
#include <cstring>

namespace zv {
TFTTShow::TFTTShow() : lib_(TFTTShowBase::AddRef()) {
    if (lib_) compute_ = decltype(compute_)(*lib_, "ComputeFFT");
}

TFTTShow::~TFTTShow() {
    if (lib_) TFTTShowBase::Release();
}

void TFTTShow::ComputeFFT(const void *pcm, int32_t byte_count, TOutputArray &levels,
                          const WaveFormatEx &format, int32_t block_length) {
    if (!compute_ || !pcm || byte_count <= 0) return;
    const void *data = pcm;
    // Example: byte_count 4096 and block_length 1000 copy 1000 bytes and leave 3096 zeros. A
    // negative block_length copies nothing.
    if (block_length < byte_count) {
        // Reused between calls: the meters run for every audio block.
        padded_.assign(static_cast<size_t>(byte_count), 0);
        std::memcpy(padded_.data(), pcm, static_cast<size_t>(std::max(block_length, 0)));
        data = padded_.data();
    }
    try {
        compute_(data, byte_count, levels.data(), &format);
    } catch (...) {
    }
}

}  // namespace zv
