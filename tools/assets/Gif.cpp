/*
 * Writes GIF89a data from Qt frames. EncodeGif first scans every frame, sorting pixels into clear
 * ones and opaque ones. It builds one shared palette from the exact opaque colours, or by median
 * cut over a 15-bit histogram when there are too many, and puts a white entry at index 0 for clear
 * pixels. It then writes the header, a 256-entry global table and an optional loop extension. Each
 * frame follows as a control block, an image descriptor and LZW data split into sub-blocks. Lzw
 * feeds its codes through BitSink least-significant bit first.
 */
#include "tools/assets/Gif.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

namespace zv::assets {
namespace {

constexpr int kTransparent = 0;  // palette index of clear pixels
// Opaque colours may take at most 255 slots, leaving index 0 free in the 256-entry table.
constexpr int kMaxColours = 255;

// Keeps the top five bits of each channel, red highest, so (255, 128, 0) gives 31 << 10 | 16 << 5
// | 0 = 32256.
uint16_t Key15(QRgb c) {
    return uint16_t(((qRed(c) >> 3) << 10) | ((qGreen(c) >> 3) << 5) | (qBlue(c) >> 3));
}

struct Bin {
    uint16_t key;
    uint32_t count;
    int Channel(int ch) const { return (key >> (10 - 5 * ch)) & 31; }
};

// Median cut over the 15-bit colour histogram: boxes of bins are split at the median of their
// widest channel until there are enough, and each box gives its weighted mean.
std::vector<QRgb> MedianCut(std::vector<Bin> bins, int colours) {
    struct Box {
        size_t from, to;
    };
    std::vector<Box> boxes = {{0, bins.size()}};
    // Returns the widest channel range in the box and sets channel to that channel. On a tie the
    // earlier channel is kept, since only a strictly larger range replaces it.
    auto spread = [&](const Box &b, int &channel) {
        int best = -1;
        for (int ch = 0; ch < 3; ++ch) {
            int lo = 31, hi = 0;
            for (size_t i = b.from; i < b.to; ++i) {
                lo = std::min(lo, bins[i].Channel(ch));
                hi = std::max(hi, bins[i].Channel(ch));
            }
            if (hi - lo > best) best = hi - lo, channel = ch;
        }
        return best;
    };
    // Only boxes with two or more bins and a non-zero range are split. When none is left, pick
    // stays -1 and the palette ends up smaller than colours.
    while (int(boxes.size()) < colours) {
        int pick = -1, channel = 0, widest = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            int ch = 0;
            const int s = boxes[i].to - boxes[i].from > 1 ? spread(boxes[i], ch) : 0;
            if (s > widest) widest = s, pick = int(i), channel = ch;
        }
        if (pick < 0) break;
        Box &b = boxes[pick];
        std::sort(bins.begin() + b.from, bins.begin() + b.to,
                  [channel](const Bin &x, const Bin &y) { return x.Channel(channel) < y.Channel(channel); });
        uint64_t total = 0, half = 0;
        for (size_t i = b.from; i < b.to; ++i) total += bins[i].count;
        // The cut lies between from+1 and to-1, so both halves keep a bin. For sorted counts 1, 1,
        // 10 the running half never reaches 6, and the cut falls before the last bin.
        size_t cut = b.from + 1;
        for (size_t i = b.from; i + 1 < b.to; ++i) {
            half += bins[i].count;
            cut = i + 1;
            if (half * 2 >= total) break;
        }
        const Box second{cut, b.to};
        b.to = cut;
        boxes.push_back(second);
    }
    std::vector<QRgb> palette;
    for (const Box &b : boxes) {
        uint64_t n = 0, r = 0, g = 0, bl = 0;
        for (size_t i = b.from; i < b.to; ++i) {
            n += bins[i].count;
            // Each bin counts as the centre of its 8-wide cell, so channel 31 becomes 252, and the
            // means are weighted by pixel count.
            r += uint64_t(bins[i].Channel(0) * 8 + 4) * bins[i].count;
            g += uint64_t(bins[i].Channel(1) * 8 + 4) * bins[i].count;
            bl += uint64_t(bins[i].Channel(2) * 8 + 4) * bins[i].count;
        }
        if (n) palette.push_back(qRgb(int(r / n), int(g / n), int(bl / n)));
    }
    return palette;
}

// Packs variable-width codes into bytes, low bits first. Fewer than 8 bits stay pending between
// calls, so a 12-bit code still fits in 32 bits.
class BitSink {
public:
    void Put(uint32_t code, int bits) {
        acc_ |= code << used_;
        used_ += bits;
        while (used_ >= 8) {
            bytes.push_back(char(acc_ & 0xFF));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    void Flush() {
        if (used_ > 0) bytes.push_back(char(acc_ & 0xFF));
        acc_ = 0;
        used_ = 0;
    }
    std::string bytes;

private:
    uint32_t acc_ = 0;
    int used_ = 0;
};

// LZW with 8-bit pixels, the dictionary restarted when it reaches 4096 codes.
std::string Lzw(const std::vector<uint8_t> &pixels) {
    constexpr int kMinCode = 8;
    // Codes 0..255 are literal pixels, 256 clears and 257 ends, so new strings start at 258 and
    // codes start 9 bits wide.
    constexpr uint32_t kClear = 1u << kMinCode, kEnd = kClear + 1;
    BitSink out;
    std::unordered_map<uint32_t, uint32_t> dict;
    uint32_t next = kEnd + 1;
    int width = kMinCode + 1;
    out.Put(kClear, width);
    if (pixels.empty()) {
        out.Put(kEnd, width);
        out.Flush();
        return out.bytes;
    }
    uint32_t prefix = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
        // The key is the prefix code shifted left 8 plus the next pixel. Prefix codes stay below
        // 4096, so keys fit in 20 bits.
        const uint32_t k = (prefix << 8) | pixels[i];
        if (auto it = dict.find(k); it != dict.end()) {
            prefix = it->second;
            continue;
        }
        out.Put(prefix, width);
        if (next < 4096) {
            dict[k] = next++;
            if (next > (1u << width) && width < 12) ++width;
        } else {
            // Once the table is full, the clear code goes out at the current width and the coder
            // restarts with an empty dictionary at 9 bits.
            out.Put(kClear, width);
            dict.clear();
            next = kEnd + 1;
            width = kMinCode + 1;
        }
        prefix = pixels[i];
    }
    out.Put(prefix, width);
    out.Put(kEnd, width);
    out.Flush();
    return out.bytes;
}

void U16(std::string &s, int v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

}  // namespace

std::string EncodeGif(const std::vector<QImage> &input, int delay_cs) {
    if (input.empty()) return {};
    const QSize size = input[0].size();
    std::vector<QImage> frames;
    for (const QImage &f : input) {
        // A zero-size canvas or any frame of a different size yields the empty string instead of a
        // partial file.
        if (f.size() != size || size.isEmpty()) return {};
        frames.push_back(f.convertToFormat(QImage::Format_ARGB32));
    }

    std::unordered_map<QRgb, uint32_t> exact;
    std::array<uint32_t, 32768> hist{};
    bool clear = false;
    for (const QImage &f : frames)
        for (int y = 0; y < f.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(f.constScanLine(y));
            for (int x = 0; x < f.width(); ++x) {
                if (qAlpha(line[x]) < 128) {
                    clear = true;
                    continue;
                }
                // Forcing alpha to 255 lets half-transparent and opaque pixels of one colour share
                // a palette entry.
                const QRgb c = line[x] | 0xFF000000u;
                // The exact map stops growing at 256 colours, which is enough to choose median
                // cut, while hist counts every opaque pixel.
                if (exact.size() <= kMaxColours) ++exact[c];
                ++hist[Key15(c)];
            }
        }
    std::vector<QRgb> palette;
    if (exact.size() <= kMaxColours) {
        for (const auto &[c, n] : exact) palette.push_back(c);
        std::sort(palette.begin(), palette.end());  // the same file from the same frames
    } else {
        std::vector<Bin> bins;
        for (uint32_t k = 0; k < hist.size(); ++k)
            if (hist[k]) bins.push_back({uint16_t(k), hist[k]});
        palette = MedianCut(std::move(bins), kMaxColours);
    }
    palette.insert(palette.begin(), qRgb(255, 255, 255));  // index 0: the clear colour

    std::unordered_map<QRgb, uint8_t> lookup;
    auto index_of = [&](QRgb c) -> uint8_t {
        if (auto it = lookup.find(c); it != lookup.end()) return it->second;
        // Starts at 1 so an opaque pixel never maps to the clear index. The weights 2, 4, 3 favour
        // green, and each result is cached per colour.
        int best = 1, best_d = INT32_MAX;
        for (size_t i = 1; i < palette.size(); ++i) {
            const int dr = qRed(c) - qRed(palette[i]), dg = qGreen(c) - qGreen(palette[i]),
                      db = qBlue(c) - qBlue(palette[i]);
            const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
            if (d < best_d) best_d = d, best = int(i);
        }
        return lookup[c] = uint8_t(best);
    };

    std::string gif = "GIF89a";
    U16(gif, size.width());
    U16(gif, size.height());
    gif.push_back(char(0xF7));  // global table of 256 entries, 8 bits per channel
    gif.push_back(char(kTransparent));
    gif.push_back(0);
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < int(palette.size()) ? palette[i] : qRgb(0, 0, 0);
        gif.push_back(char(qRed(c)));
        gif.push_back(char(qGreen(c)));
        gif.push_back(char(qBlue(c)));
    }
    if (frames.size() > 1) {
        // Only animations get the loop block; a single frame also gets a delay of 0.
        gif += "\x21\xFF\x0BNETSCAPE2.0\x03\x01";
        U16(gif, 0);  // loop forever
        gif.push_back(0);
    }
    for (const QImage &f : frames) {
        // each frame clears to the background before the next, so clear pixels stay clear
        gif += "\x21\xF9\x04";
        // Sets disposal method 2 in bits 2-4, with the transparency flag only if some frame had a
        // clear pixel.
        gif.push_back(char((2 << 2) | (clear ? 1 : 0)));
        U16(gif, frames.size() > 1 ? delay_cs : 0);
        gif.push_back(char(kTransparent));
        gif.push_back(0);
        gif.push_back(',');
        U16(gif, 0);
        U16(gif, 0);
        U16(gif, f.width());
        U16(gif, f.height());
        gif.push_back(0);
        std::vector<uint8_t> pixels;
        pixels.reserve(size_t(f.width()) * f.height());
        for (int y = 0; y < f.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(f.constScanLine(y));
            for (int x = 0; x < f.width(); ++x)
                pixels.push_back(qAlpha(line[x]) < 128 ? uint8_t(kTransparent)
                                                       : index_of(line[x] | 0xFF000000u));
        }
        gif.push_back(8);
        const std::string data = Lzw(pixels);
        // Sub-blocks hold at most 255 bytes, so 600 bytes of data go out as 255, 255 and 90, and a
        // zero length ends the frame.
        for (size_t at = 0; at < data.size(); at += 255) {
            const size_t n = std::min<size_t>(255, data.size() - at);
            gif.push_back(char(n));
            gif.append(data, at, n);
        }
        gif.push_back(0);
    }
    gif.push_back(';');
    return gif;
}

}  // namespace zv::assets
