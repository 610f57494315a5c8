// A small SWF writer: filled vector shapes placed, moved, scaled, turned and faded frame by frame,
// clips of one shape a frame, and frame scripts of a few plain actions. Enough for the effect movies
// the animation window plays and the dice the chat shows; no bitmaps, no sound.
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

// Frame script bytecode (AVM1) built from plain actions.
class SwfActions {
public:
    SwfActions &PushString(const std::string &s);
    SwfActions &PushInt(int32_t v);
    SwfActions &GetVariable();  // pops a name, pushes its value
    SwfActions &ToNumber();
    SwfActions &CallMethod();  // pops the method's name, the object, the argument count and the arguments
    SwfActions &Pop();
    SwfActions &Stop();
    // "FSCommand:name" hands the command to the host
    SwfActions &GetUrl(const std::string &url, const std::string &target);
    const std::string &Bytes() const { return out_; }

private:
    std::string out_;
};

class SwfMovie {
public:
    SwfMovie(int width_px, int height_px, int fps);
    int DefineShape(const SwfShape &shape);  // the character id
    // A clip that shows one character a frame, at its origin, and loops.
    int DefineClip(const std::vector<int> &frame_characters);
    // The first placement at a depth puts the character there (with an instance name when one is
    // given, so scripts find it); later ones move it.
    void Place(int depth, int character, const SwfPlace &place, const std::string &name = {});
    // A button that looks like the character in every state and runs the actions when released over it.
    int DefineButton(int character, const SwfActions &on_release);
    // A script that runs when the current frame shows.
    void Action(const SwfActions &actions);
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
