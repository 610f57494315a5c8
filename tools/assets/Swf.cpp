/*
 * Builds uncompressed SWF files in memory. Bits packs the variable-width fields (rectangles,
 * matrices, colour transforms, shape records) most significant bit first, AppendTag frames each
 * tag body with a short or long header, and SwfMovie appends those tags to tags_ in the order its
 * methods are called. The Define methods hand out character ids from next_id_, starting at 1;
 * Place remembers which character sits at each depth so it can choose between putting and moving;
 * ShowFrame counts frames. Finish comes last and puts the header, with stage size, frame rate,
 * frame count and total length, in front of the tags.
 */
#include "tools/assets/Swf.h"

#include <algorithm>
#include <cmath>

namespace zv::assets {
namespace {

// SWF coordinates are whole twips, twenty to the pixel.
constexpr int kTwips = 20;
constexpr int kVersion = 8;

// Rounds to the nearest twip: 2.5 px gives 50, and 0.03 px gives 0.6 and so 1.
int Tw(double px) { return int(std::lround(px * kTwips)); }

// Collects bits into bytes; out holds only whole bytes until Align flushes the last partial one.
class Bits {
public:
    // Writes the low n bits of v, highest first; an n of 0 writes nothing.
    void U(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    }
    // Two's complement cut to n bits, with 32 handled apart because shifting 1u by 32 is
    // undefined: S(-3, 4) masks 0xFFFFFFFD to 0xD and writes 1101.
    void S(int32_t v, int n) { U(uint32_t(v) & (n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1)), n); }
    // Pads the partial byte with zero bits on the right: after the bits 101, acc_ is 5 and 5 << 5
    // gives 0xA0. With nothing pending it writes no byte.
    void Align() {
        if (used_) {
            out.push_back(char(acc_ << (8 - used_)));
            acc_ = 0;
            used_ = 0;
        }
    }
    std::string out;

private:
    void Bit(uint32_t b) {
        acc_ = uint8_t((acc_ << 1) | b);
        if (++used_ == 8) {
            out.push_back(char(acc_));
            acc_ = 0;
            used_ = 0;
        }
    }
    uint8_t acc_ = 0;
    int used_ = 0;
};

// Bits for a signed value (with its sign bit).
int SBits(int32_t v) {
    // Grows n until v fits the range -2^(n-1) to 2^(n-1)-1: 0 and -1 need 1 bit, 1 needs 2, and
    // both 255 and -256 need 9.
    int n = 1;
    while (v < -(1 << (n - 1)) || v >= (1 << (n - 1))) ++n;
    return n;
}
// The widest that any of the values needs, at least 1, because a record's signed fields share one
// width.
int SBits(std::initializer_list<int32_t> vs) {
    int n = 1;
    for (int32_t v : vs) n = std::max(n, SBits(v));
    return n;
}

// A 5-bit width, then xmin, xmax, ymin and ymax at that width, ending on a byte boundary so
// whole-byte fields can follow.
void Rect(Bits &b, int xmin, int xmax, int ymin, int ymax) {
    const int n = SBits({xmin, xmax, ymin, ymax});
    b.U(n, 5);
    b.S(xmin, n);
    b.S(xmax, n);
    b.S(ymin, n);
    b.S(ymax, n);
    b.Align();
}

void U16(std::string &s, int v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}
void U32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

SwfPath SwfCircle(double r, SwfColor fill) {
    SwfPath p{fill, r, 0, {}};
    // eight quadratic arcs, each through its control point at the corner of the octagon
    const double k = r / std::cos(M_PI / 8);
    for (int i = 0; i < 8; ++i) {
        const double a0 = i * M_PI / 4, a1 = (i + 1) * M_PI / 4, am = (a0 + a1) / 2;
        p.CurveTo(k * std::cos(am), k * std::sin(am), r * std::cos(a1), r * std::sin(a1));
    }
    return p;
}

// Starts at the top point (0, -outer), with y growing downward, and steps by 180/points degrees,
// putting odd steps on the inner radius; step 2*points lands on the start again. Five points step
// 36 degrees.
SwfPath SwfStar(double outer, double inner, int points, SwfColor fill) {
    SwfPath p{fill, 0, -outer, {}};
    for (int i = 1; i <= 2 * points; ++i) {
        const double a = -M_PI / 2 + i * M_PI / points, r = i % 2 ? inner : outer;
        p.LineTo(r * std::cos(a), r * std::sin(a));
    }
    return p;
}

// Four curves run from the dip at the top, out to the right, down to the point at (0, 0.6s), and
// back up the mirrored left side to the dip.
SwfPath SwfHeart(double s, SwfColor fill) {
    SwfPath p{fill, 0, -0.25 * s, {}};
    p.CurveTo(0.25 * s, -0.75 * s, 0.55 * s, -0.4 * s);
    p.CurveTo(0.8 * s, -0.05 * s, 0, 0.6 * s);
    p.CurveTo(-0.8 * s, -0.05 * s, -0.55 * s, -0.4 * s);
    p.CurveTo(-0.25 * s, -0.75 * s, 0, -0.25 * s);
    return p;
}

SwfPath SwfRect(double w, double h, SwfColor fill) {
    SwfPath p{fill, -w / 2, -h / 2, {}};
    p.LineTo(w / 2, -h / 2);
    p.LineTo(w / 2, h / 2);
    p.LineTo(-w / 2, h / 2);
    p.LineTo(-w / 2, -h / 2);
    return p;
}

// File attributes (69) with every flag clear and the background (9) are the first tags, ahead of
// anything later calls append.
SwfMovie::SwfMovie(int width_px, int height_px, int fps) : width_(width_px), height_(height_px), fps_(fps) {
    std::string attrs;
    U32(attrs, 0);  // no scripts, no network
    Tag(69, attrs);
    Tag(9, std::string("\xFF\xFF\xFF", 3));  // white under a player that ignores transparency
}

namespace {

// A body under 63 bytes shares the 16-bit header with the code, which sits in the top ten bits.
// Otherwise the length field holds 0x3F and a 32-bit length follows. An empty tag 1 gives 0x0040;
// a 100-byte tag 26 gives 0x06BF, then 100.
void AppendTag(std::string &out, int code, const std::string &body) {
    if (body.size() < 63) {
        U16(out, (code << 6) | int(body.size()));
    } else {
        U16(out, (code << 6) | 0x3F);
        U32(out, uint32_t(body.size()));
    }
    out += body;
}

// Actions from 0x80 up carry a 16-bit length and their payload; below that the code byte stands
// alone and any payload is dropped.
void ActionRecord(std::string &out, uint8_t code, const std::string &payload = {}) {
    out.push_back(char(code));
    if (code >= 0x80) {
        U16(out, int(payload.size()));
        out += payload;
    }
}

}  // namespace

// Type byte 0 marks a string value, which ends with a zero byte.
SwfActions &SwfActions::PushString(const std::string &s) {
    std::string p(1, '\0');
    p += s;
    p.push_back('\0');
    ActionRecord(out_, 0x96, p);
    return *this;
}
// Type byte 7 marks a 32-bit little-endian integer.
SwfActions &SwfActions::PushInt(int32_t v) {
    std::string p(1, '\7');
    U32(p, uint32_t(v));
    ActionRecord(out_, 0x96, p);
    return *this;
}
SwfActions &SwfActions::GetVariable() {
    ActionRecord(out_, 0x1C);
    return *this;
}
SwfActions &SwfActions::ToNumber() {
    ActionRecord(out_, 0x4A);
    return *this;
}
SwfActions &SwfActions::CallMethod() {
    ActionRecord(out_, 0x52);
    return *this;
}
SwfActions &SwfActions::Pop() {
    ActionRecord(out_, 0x17);
    return *this;
}
SwfActions &SwfActions::Stop() {
    ActionRecord(out_, 0x07);
    return *this;
}

// The URL and the target each end with a zero byte, in that order.
SwfActions &SwfActions::GetUrl(const std::string &url, const std::string &target) {
    std::string p = url;
    p.push_back('\0');
    p += target;
    p.push_back('\0');
    ActionRecord(out_, 0x83, p);
    return *this;
}

void SwfMovie::Tag(int code, const std::string &body) { AppendTag(tags_, code, body); }

// Tag 34 holds the id, a flag byte, the offset to the action conditions, the button records and
// one condition with its actions. The character shows at depth 1 of the button in all four states.
int SwfMovie::DefineButton(int character, const SwfActions &on_release) {
    const int id = next_id_++;
    std::string records;
    records.push_back(char(0x0F));  // up, over, down and hit
    U16(records, character);
    U16(records, 1);
    records.push_back('\0');  // the identity matrix
    records.push_back('\0');  // no colour change
    records.push_back('\0');  // end of the records
    std::string body;
    U16(body, id);
    body.push_back('\0');  // a push button, not a menu item
    // The offset counts from this field itself: its own 2 bytes plus the records, which are always
    // 8 bytes, so it is 10.
    U16(body, int(2 + records.size()));
    body += records;
    U16(body, 0);                // the last condition
    body.push_back(char(0x08));  // released over the button
    body.push_back('\0');
    body += on_release.Bytes();
    // The zero action ends the list.
    body.push_back('\0');
    Tag(34, body);
    return id;
}

// Tag 39 holds its id and frame count, then for each frame a placement at depth 1 and a frame end
// as nested tags, then an end tag. The first placement puts the character; each later one adds the
// move flag, so it replaces what is there. An empty list makes a clip of zero frames.
int SwfMovie::DefineClip(const std::vector<int> &frame_characters) {
    const int id = next_id_++;
    std::string body;
    U16(body, id);
    U16(body, int(frame_characters.size()));
    bool first = true;
    for (int character : frame_characters) {
        std::string place;
        place.push_back(char(first ? 0x06 : 0x07));  // matrix and character: new, then replacing
        U16(place, 1);
        U16(place, character);
        place.push_back('\0');  // the identity matrix
        AppendTag(body, 26, place);
        AppendTag(body, 1, {});
        first = false;
    }
    AppendTag(body, 0, {});
    Tag(39, body);
    return id;
}

// The actions, then the zero byte that ends them.
void SwfMovie::Action(const SwfActions &actions) { Tag(12, actions.Bytes() + std::string(1, '\0')); }

// Bounds cover every point and control point, padded one pixel (20 twips) each way. Then come one
// solid RGBA fill per path, no line styles, and the records that draw each path. Only the first
// 255 paths count, since the fill count is one byte.
int SwfMovie::DefineShape(const SwfShape &shape) {
    const int id = next_id_++;
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    auto grow = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const SwfPath &p : shape) {
        grow(p.start_x, p.start_y);
        for (const auto &s : p.segments) {
            if (s.curve) grow(s.cx, s.cy);
            grow(s.x, s.y);
        }
    }
    std::string body;
    U16(body, id);
    Bits b;
    Rect(b, Tw(x0) - 20, Tw(x1) + 20, Tw(y0) - 20, Tw(y1) + 20);
    body += b.out;
    // one solid fill style per path (DefineShape3: colours with alpha)
    const size_t n = shape.size();
    body.push_back(char(std::min<size_t>(n, 255)));
    for (size_t i = 0; i < std::min<size_t>(n, 255); ++i) {
        // Fill type 0 is solid, followed by red, green, blue and alpha.
        body.push_back(0);
        body.push_back(char(shape[i].fill.r));
        body.push_back(char(shape[i].fill.g));
        body.push_back(char(shape[i].fill.b));
        body.push_back(char(shape[i].fill.a));
    }
    body.push_back(0);  // no line styles
    // Enough bits for the highest fill index: 1 path needs 1 bit, 2 or 3 paths need 2, and 4 need
    // 3.
    int fill_bits = 1;
    while ((1u << fill_bits) <= std::min<size_t>(n, 255)) ++fill_bits;
    Bits r;
    r.U(fill_bits, 4);
    r.U(0, 4);
    for (size_t i = 0; i < std::min<size_t>(n, 255); ++i) {
        const SwfPath &p = shape[i];
        // The pen is kept in absolute twips and edges are differences of rounded positions, so
        // rounding errors do not build up along a path.
        int px = Tw(p.start_x), py = Tw(p.start_y);
        // style change: move to the start, this path's fill on the right, nothing on the left
        r.U(0, 1);
        r.U(0, 1);  // no new styles
        r.U(0, 1);  // line style unchanged
        r.U(1, 1);  // fill style 1
        r.U(1, 1);  // fill style 0
        r.U(1, 1);  // move to
        // The move target is absolute and has its own width field.
        const int mb = SBits({px, py});
        r.U(mb, 5);
        r.S(px, mb);
        r.S(py, mb);
        // Fill 0 (left) is none; fill 1 (right) is this path's style, counted from 1.
        r.U(0, fill_bits);
        r.U(uint32_t(i + 1), fill_bits);
        for (const auto &s : p.segments) {
            // Curved edge: width minus 2 in 4 bits, then control minus pen and anchor minus
            // control. From pen (0, 0), with control (40, -20) and anchor (60, 0) in twips, the
            // deltas 40, -20, 20 and 20 need 7 bits, so 5 is written.
            if (s.curve) {
                const int cx = Tw(s.cx), cy = Tw(s.cy), ax = Tw(s.x), ay = Tw(s.y);
                const int dcx = cx - px, dcy = cy - py, dax = ax - cx, day = ay - cy;
                // The width field stores nb - 2, so nb must be at least 2.
                const int nb = std::max(2, SBits({dcx, dcy, dax, day}));
                r.U(1, 1);
                r.U(0, 1);
                r.U(nb - 2, 4);
                r.S(dcx, nb);
                r.S(dcy, nb);
                r.S(dax, nb);
                r.S(day, nb);
                px = ax, py = ay;
            } else {
                const int x = Tw(s.x), y = Tw(s.y), dx = x - px, dy = y - py;
                const int nb = std::max(2, SBits({dx, dy}));
                r.U(1, 1);
                r.U(1, 1);
                r.U(nb - 2, 4);
                r.U(1, 1);  // general line
                r.S(dx, nb);
                r.S(dy, nb);
                px = x, py = y;
            }
        }
    }
    // Type 0 with five clear flags marks the end of the shape.
    r.U(0, 6);  // end of shape
    r.Align();
    body += r.out;
    Tag(32, body);
    return id;
}

// If the same character already sits at the depth, only the move flag goes out, with no character
// id. Otherwise the character flag does. placed_ grows with zeros to cover the depth.
void SwfMovie::Place(int depth, int character, const SwfPlace &pl, const std::string &name) {
    if (int(placed_.size()) <= depth) placed_.resize(depth + 1, 0);
    const bool move = placed_[depth] == character;
    std::string body;
    body.push_back(char((1 << 3) | (1 << 2) | (move ? 1 : 2)));  // colour transform, matrix, move or new
    U16(body, depth);
    if (!move) {
        // If another character holds the depth, setting the move flag along with the character
        // turns this into a replacement.
        if (placed_[depth] != 0) body[0] = char(body[0] | 1);  // replace what was there
        U16(body, character);
        placed_[depth] = character;
    }
    Bits b;
    const double rad = pl.rotation_deg * M_PI / 180;
    // Scale and rotate terms are 16.16 fixed point. Scale 1 at 0 degrees gives sc 65536, which
    // needs 18 bits, and rs 0; at 90 degrees sc is 0 and rs is 65536.
    const int32_t sc = int32_t(std::lround(pl.scale * std::cos(rad) * 65536));
    const int32_t rs = int32_t(std::lround(pl.scale * std::sin(rad) * 65536));
    const int sn = SBits({sc});
    b.U(1, 1);
    b.U(sn, 5);
    b.S(sc, sn);
    b.S(sc, sn);
    const int rn = SBits({rs, -rs});
    b.U(1, 1);
    b.U(rn, 5);
    b.S(rs, rn);
    b.S(-rs, rn);
    const int tx = Tw(pl.x), ty = Tw(pl.y), tn = SBits({tx, ty});
    b.U(tn, 5);
    b.S(tx, tn);
    b.S(ty, tn);
    // The matrix ends on a byte boundary, ahead of the colour transform.
    b.Align();
    // colour transform with alpha: multiply terms only
    const int32_t am = int32_t(std::lround(std::clamp(pl.alpha, 0.0, 1.0) * 256));
    const int cn = SBits({256, am});
    // No add terms, only multiply terms; red, green and blue stay at 256, that is 1.
    b.U(0, 1);
    b.U(1, 1);
    b.U(cn, 4);
    b.S(256, cn);
    b.S(256, cn);
    b.S(256, cn);
    b.S(am, cn);
    b.Align();
    body += b.out;
    // The name goes only with a newly put character, after the colour transform, and flag 0x20
    // announces it.
    if (!move && !name.empty()) {
        body[0] = char(body[0] | 0x20);
        body += name;
        body.push_back('\0');
    }
    Tag(26, body);
}

// Clearing placed_ makes the next Place at this depth put the character anew instead of moving it;
// a depth never used has nothing to clear.
void SwfMovie::Remove(int depth) {
    std::string body;
    U16(body, depth);
    Tag(28, body);
    if (depth < int(placed_.size())) placed_[depth] = 0;
}

// frames_ becomes the frame count in the header.
void SwfMovie::ShowFrame() {
    Tag(1, {});
    ++frames_;
}

std::string SwfMovie::Finish() const {
    std::string head = "FWS";
    head.push_back(char(kVersion));
    Bits b;
    // The stage starts at (0, 0) in twips: 400 by 300 pixels gives 8000 by 6000.
    Rect(b, 0, width_ * kTwips, 0, height_ * kTwips);
    std::string rest = b.out;
    U16(rest, fps_ << 8);
    U16(rest, frames_);
    rest += tags_;
    rest += std::string("\0\0", 2);  // end tag
    U32(head, uint32_t(8 + rest.size()));
    return head + rest;
}

}  // namespace zv::assets
