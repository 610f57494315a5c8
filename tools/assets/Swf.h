// A small SWF writer: filled vector shapes placed, moved, scaled, turned and faded frame by frame.
// Enough for the effect movies the animation window plays; no scripts, no bitmaps, no sound.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv::assets {

struct SwfColor {
    uint8_t r, g, b, a = 255;
};

// One closed outline in pixels, filled with its colour. Segments run from the previous point; a
// segment with a control point is a quadratic curve.
struct SwfPath {
    SwfColor fill;
    double start_x = 0, start_y = 0;
    struct Segment {
        bool curve;
        double cx, cy, x, y;
    };
    std::vector<Segment> segments;
    void LineTo(double x, double y) { segments.push_back({false, 0, 0, x, y}); }
    void CurveTo(double cx, double cy, double x, double y) { segments.push_back({true, cx, cy, x, y}); }
};
using SwfShape = std::vector<SwfPath>;

// Ready-made outlines around (0, 0), so a placement's matrix puts them anywhere.
SwfPath SwfCircle(double radius, SwfColor fill);
SwfPath SwfStar(double outer, double inner, int points, SwfColor fill);
SwfPath SwfHeart(double size, SwfColor fill);
SwfPath SwfRect(double w, double h, SwfColor fill);

struct SwfPlace {
    double x = 0, y = 0;      // pixels
    double scale = 1;         // both axes
    double rotation_deg = 0;  // clockwise
    double alpha = 1;         // 0..1, multiplies the shape's own
};

class SwfMovie {
public:
    SwfMovie(int width_px, int height_px, int fps);
    int DefineShape(const SwfShape &shape);  // the character id
    // The first placement at a depth puts the character there; later ones move it.
    void Place(int depth, int character, const SwfPlace &place);
    void Remove(int depth);
    void ShowFrame();
    int Frames() const { return frames_; }
    // The whole file: header, the tags so far and the end tag.
    std::string Finish() const;

private:
    void Tag(int code, const std::string &body);
    int width_, height_, fps_, frames_ = 0, next_id_ = 1;
    std::vector<int> placed_;  // character at each depth, 0 when empty
    std::string tags_;
};

}  // namespace zv::assets
