// The client's binding of the video codec library ("Codec.dll"): TAVCodeBase loads it once per
// process, TVEnCode and TVDeCode each own one codec instance. Without the library or an export
// the object has no instance and every call yields 0.
#pragma once

#include <cstdint>
#include <string>

#include "components/Codec.h"
#include "platform/SharedLibrary.h"

namespace zv {

constexpr int32_t kCodecBufferBytes = ZV_CODEC_FRAME_BYTES;

class TAVCodeBase : public TLibraryBase<TAVCodeBase> {
public:
    static constexpr char kLibraryName[] = "Codec.dll";
};

class TVEnCode {
public:
    TVEnCode();
    ~TVEnCode();
    TVEnCode(const TVEnCode &) = delete;
    TVEnCode &operator=(const TVEnCode &) = delete;

    bool Created() const { return encoder_ != nullptr; }
    int32_t InitVEncoder(int32_t width, int32_t height, int32_t bit_rate, int32_t frame_rate);
    // Encoded length; 0 also when the codec threw.
    int32_t VEncode(const uint8_t *frame, int32_t frame_length, int32_t out_capacity, uint8_t *out,
                    int32_t &key_frame);

private:
    LibraryLoader *lib_ = nullptr;
    void *encoder_ = nullptr;
    Export<decltype(::InitVEncoder)> init_;
    Export<decltype(::VEncode)> encode_;
    Export<decltype(::DestroyVEncoder)> destroy_;
};

class TVDeCode {
public:
    TVDeCode();
    ~TVDeCode();
    TVDeCode(const TVDeCode &) = delete;
    TVDeCode &operator=(const TVDeCode &) = delete;

    bool Created() const { return decoder_ != nullptr; }
    int32_t InitVDecoder();
    // out holds kCodecBufferBytes. Decoded length; 0 also when the codec threw.
    int32_t VDecode(const uint8_t *data, int32_t length, uint8_t *out, int32_t &key_frame);

private:
    LibraryLoader *lib_ = nullptr;
    void *decoder_ = nullptr;
    Export<decltype(::InitVDecoder)> init_;
    Export<decltype(::VDecode)> decode_;
    Export<decltype(::DestroyVDecoder)> destroy_;
};

}  // namespace zv
